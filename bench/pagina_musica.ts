// The Música screen with 50,000 songs in Chromium against `orquil --servidor` (the library answer
// is a made-up list of that size). Goals: entering the screen to rows shown < 1.5 s; a search
// keystroke re-filters and re-renders < 100 ms; a sort < 150 ms; the duplicates view < 200 ms.
// Also the same filters and sorts alone in node, without rendering.
import { FILTRO_INICIAL, filtrarCanciones, type CancionMusica } from "../ui/src/musica.ts";
import { Entorno } from "../ui/pruebas/navegador/entorno.ts";

const N = 50000;
const generos = ["Salsa", "Merengue", "Bachata", "Balada", "Pop", "Rock", "Cumbia", ""];
const canciones: CancionMusica[] = Array.from({ length: N }, (_, i) => ({
  id: i + 1,
  ruta: `/musica/${i + 1}.mp3`,
  titulo: `Canción ${(i * 7919) % N}${i % 50 === 0 ? "" : ` ${i}`}`,
  artista: `Artista ${i % 900}`,
  album: i % 4 ? `Álbum ${i % 3000}` : null,
  genero: generos[i % generos.length],
  anio: i % 5 ? 1960 + (i % 60) : null,
  duracion: 150 + (i % 120),
  categoria_id: null,
  categoria: null,
  uso: "normal",
}));

const ms = (t0: number) => `${(performance.now() - t0).toFixed(1)} ms`;

// Node: the computations alone.
{
  let v = 1;
  let t0 = performance.now();
  filtrarCanciones(canciones, v, FILTRO_INICIAL);
  console.log(`node: primera vista por título: ${ms(t0)}`);
  t0 = performance.now();
  filtrarCanciones(canciones, v, { ...FILTRO_INICIAL, busqueda: "artista 12" });
  console.log(`node: búsqueda: ${ms(t0)}`);
  t0 = performance.now();
  filtrarCanciones(canciones, v, { ...FILTRO_INICIAL, campo: "artista" });
  console.log(`node: orden por artista: ${ms(t0)}`);
  t0 = performance.now();
  filtrarCanciones(canciones, v, { ...FILTRO_INICIAL, vista: "duplicadas" });
  console.log(`node: posibles repetidas: ${ms(t0)}`);
  v++;
}

// Chromium: what the operator waits for, render included.
const e = new Entorno();
await e.iniciar();
try {
  const cuerpo = JSON.stringify({ ok: true, valor: canciones });
  await e.pagina.route("**/api/cmd/obtener_biblioteca", (r) => r.fulfill({ status: 200, contentType: "application/json", body: cuerpo }));
  // The big list reaches the page before the screen itself is timed.
  const llegada = e.pagina.waitForResponse("**/api/cmd/obtener_biblioteca");
  const p = await e.abrir();
  await (await llegada).finished();
  await p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  const filas = p.locator("table tbody tr");
  const medir = async (nombre: string, accion: () => Promise<void>, listo: () => Promise<boolean>) => {
    const t0 = performance.now();
    await accion();
    while (!(await listo())) await new Promise((ok) => setTimeout(ok, 2));
    console.log(`chromium: ${nombre}: ${ms(t0)}`);
  };
  await medir(
    "entrar a Música hasta ver filas",
    () => p.locator('[data-pantalla="biblioteca"]').click(),
    async () => (await filas.count()) === 300,
  );
  const buscar = p.getByRole("searchbox", { name: "Buscar" });
  await medir(
    "una tecla en la búsqueda",
    () => buscar.press("9"),
    async () => (await filas.first().locator(".musica-titulo").textContent())?.includes("9") ?? false,
  );
  await buscar.fill("");
  await filas.nth(299).waitFor();
  await medir(
    "ordenar por artista",
    () => p.getByRole("button", { name: /^Artista/ }).click(),
    async () => (await p.locator('th[aria-sort="ascending"]').textContent())?.startsWith("Artista") ?? false,
  );
  await medir(
    "posibles repetidas",
    () => p.getByRole("button", { name: "Posibles repetidas" }).click(),
    async () => (await p.getByRole("button", { name: "Posibles repetidas" }).getAttribute("aria-pressed")) === "true" && (await filas.count()) > 0,
  );
} finally {
  await e.cerrar();
}

// The Música screen with 50,000 songs in Chromium against `orquil --servidor` (the library answer
// is a made-up list of that size). Goals: entering the screen to rows shown < 1.5 s; a search
// keystroke re-filters and re-renders < 100 ms; a sort < 150 ms; the duplicates view < 200 ms.
// Also the same filters and sorts alone in node, without rendering.
import { FILTRO_INICIAL, filtrarCanciones, type CancionMusica } from "../ui/src/musica.ts";
import { Entorno } from "../ui/pruebas/navegador/entorno.ts";

const N = 50000;
const generos = ["Salsa", "Merengue", "Bachata", "Balada", "Pop", "Rock", "Cumbia", ""];
// One song in 25 repeats the one before it, written another way.
const canciones: CancionMusica[] = Array.from({ length: N }, (_, i) => ({
  id: i + 1,
  ruta: `/musica/${i + 1}.mp3`,
  titulo: i % 25 === 0 && i > 0 ? `CANCION ${(i - 1) * 7919 % N}!` : `Canción ${(i * 7919) % N}`,
  artista: `Artista ${(i % 25 === 0 && i > 0 ? i - 1 : i) % 900}`,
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
  // Each step is timed inside the page: from the input event to the frame that shows its result.
  const medir = async (nombre: string, paso: string) => {
    const ms = await p.evaluate(async (paso) => {
      const filas = () => document.querySelectorAll("table tbody tr");
      const boton = (texto: string) => [...document.querySelectorAll("button")].find((b) => (b.textContent ?? "").trim().startsWith(texto))!;
      const listo: Record<string, () => boolean> = {
        entrar: () => filas().length === 300,
        tecla: () => filas()[0]?.textContent !== antes,
        ordenar: () => (document.querySelector('th[aria-sort="ascending"]')?.textContent ?? "").startsWith("Artista"),
        repetidas: () => boton("Posibles repetidas").getAttribute("aria-pressed") === "true" && filas().length > 0,
      };
      const antes = filas()[0]?.textContent;
      const t0 = performance.now();
      if (paso === "entrar") (document.querySelector('[data-pantalla="biblioteca"]') as HTMLElement).click();
      if (paso === "tecla") {
        const b = document.querySelector('input[type="search"]') as HTMLInputElement;
        b.value = "9";
        b.dispatchEvent(new Event("input", { bubbles: true }));
      }
      if (paso === "ordenar") boton("Artista").click();
      if (paso === "repetidas") boton("Posibles repetidas").click();
      while (!listo[paso]()) {
        if (performance.now() - t0 > 20000) throw new Error(`${paso}: sin resultado en 20 s`);
        await new Promise((ok) => requestAnimationFrame(ok));
      }
      await new Promise((ok) => requestAnimationFrame(ok));
      return performance.now() - t0;
    }, paso);
    console.log(`chromium: ${nombre}: ${ms.toFixed(1)} ms`);
  };
  await medir("entrar a Música hasta ver filas", "entrar");
  await medir("una tecla en la búsqueda", "tecla");
  await p.getByRole("searchbox", { name: "Buscar" }).fill("");
  await p.locator("table tbody tr").nth(299).waitFor();
  await medir("ordenar por artista", "ordenar");
  await medir("posibles repetidas", "repetidas");
} finally {
  await e.cerrar();
}

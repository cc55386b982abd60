// The page on air against the real program on the null audio device: the automatic engine plays
// a day of rows with generated audio files, skips a file that does not open, gives up into
// Manual after too many failures in a row, and lends the air to Música's test player only when
// asked, taking it back when the test ends.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { ConsoleMessage, Page, Request } from "playwright-core";
import { carpetaFotos, type CancionImportada, Entorno, esperarIgual, horaPagina, SIN_USUARIOS, tono } from "./entorno.ts";
import { fingirFaltantes, historialDeHoy } from "./fingidos.ts";

const e = new Entorno();
const fingido: Record<string, unknown>[] = [];
const historial = () => historialDeHoy((n, a) => e.comando(n, a), fingido);
const hora = horaPagina;

before(async () => {
  await e.iniciar();
  mkdirSync(carpetaFotos, { recursive: true });
  if (!e.hayUsuarios) return;
  const rutas = [tono(join(e.datos, "uno.wav"), 8, 440), tono(join(e.datos, "dos.wav"), 8, 550), tono(join(e.datos, "tres.wav"), 8, 660), tono(join(e.datos, "largo.wav"), 90, 330), tono(join(e.datos, "medio.wav"), 20, 390)];
  await e.importar(rutas);
  writeFileSync(join(e.datos, "roto.mp3"), "esto no es audio");
  await fingirFaltantes(e.pagina, {
    registrar_historial: (a) => void fingido.push(a.entrada as Record<string, unknown>),
    elegir_por_reglas: (a) => ({ cancion_id: (a.candidatos as number[]).find((id) => !(a.excluir as number[]).includes(id)) ?? null }),
    ordenar_por_reglas: (a) => a.candidatos,
  });
});
after(() => e.cerrar());

// What aired is what the history holds: a song these tests played a minute ago is, for a row of it
// planned now, that row's airing (it entered early). Each test's rows get songs of their own.
let copias = 0;
async function fresca(nombre: string, segundos: number, hz: number): Promise<CancionImportada> {
  const [c] = await e.comando<CancionImportada[]>("importar_rutas", { rutas: [tono(join(e.datos, `${nombre} ${++copias}.wav`), segundos, hz)] });
  return c;
}

async function fila(h: string, f: Record<string, unknown>): Promise<void> {
  await e.comando("crear_item_pauta", { hora: h, artista: "Pruebas", categoria: "Música", modoTransicion: "esperar_fin", ...f });
}


test("un día de filas suena solo: cruces, un archivo roto saltado y un bloque manual", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  // The page is open first: the rows it plays reach it as a change made elsewhere, and their
  // times count from now, however long the browser took to start.
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  const base = new Date();
  const uno = e.porTitulo("uno");
  const dos = e.porTitulo("dos");
  await fila(hora(base, -1), { titulo: "uno", tipo: "cancion", ruta: uno.ruta, cancionId: uno.id, duracion: uno.duracion });
  await fila(hora(base, 6), { titulo: "roto", tipo: "cancion", ruta: join(e.datos, "roto.mp3"), duracion: 8 });
  await fila(hora(base, 12), { titulo: "Noticias", categoria: "Programa", tipo: "manual" });
  await fila(hora(base, 16), { titulo: "dos", tipo: "cancion", ruta: dos.ruta, cancionId: dos.id, duracion: dos.duracion });
  // The next-song card shows the first row still to come: the change reached the page.
  await p.locator('[data-tarjeta="siguiente"]').getByText("roto").waitFor();
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.getByText("▶ Motor automático: uno — Pruebas").waitFor({ timeout: 60000 });
  await esperarIgual(async () => (await p.locator(".insignia-aire").textContent()) ?? "", "ON AIR");
  await e.foto("al-aire-automatico");
  // "uno" mixes at 5 s into "roto", which does not open: skipped at once to the manual block.
  await p.getByText('No se pudo reproducir "roto.mp3" — saltando a la siguiente.').waitFor({ timeout: 60000 });
  await p.getByText("▶ Motor automático: bloque manual en curso (sin audio).").waitFor({ timeout: 60000 });
  await p.getByText("▶ Motor automático: dos — Pruebas").waitFor({ timeout: 60000 });
  await esperarIgual(async () => (await historial()).map((h) => `${h.titulo}/${h.tipo}/${h.origen}`), ["uno/cancion/automatico", "Noticias/manual/automatico", "dos/cancion/automatico"], 60000);
  assert.deepEqual(e.errores, []);
});

test("más de quince canciones fallidas seguidas: nota crítica y Manual", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const filas = await e.comando<{ id: number }[]>("obtener_pauta");
  await e.comando("aplicar_cambios_pauta", { eliminar: filas.map((f) => f.id), horas: [], nuevos: [] });
  const base = new Date();
  for (let i = 0; i < 22; i++) await fila(hora(base, i - 1), { titulo: `roto ${i}`, tipo: "cancion", ruta: join(e.datos, "roto.mp3"), duracion: 8 });
  const p = e.pagina;
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.getByText("El motor automático encontró varias canciones fallidas seguidas y se detuvo. Revisa la pauta o la biblioteca.").waitFor({ timeout: 60000 });
  await esperarIgual(async () => p.getByRole("button", { name: "Manual", exact: true }).getAttribute("aria-pressed"), "true");
  await e.foto("al-aire-fallos");
  await p.getByRole("button", { name: "Descartar" }).click();
  assert.equal((await historial()).filter((h) => String(h.titulo).startsWith("roto")).length, 0);
});


/** The track commands the page sent, as "name ruta". */
function seguirPistas(p: Page): string[] {
  const vistos: string[] = [];
  p.on("request", (r: Request) => {
    const nombre = new URL(r.url()).pathname.split("/").pop() ?? "";
    if (/^(reproducir_audio|cruzar_a_cancion|preescuchar)$/.test(nombre)) vistos.push(`${nombre} ${JSON.parse(r.postData() || "{}").ruta}`);
  });
  return vistos;
}

async function automaticoConLargo(p: Page): Promise<{ largo: CancionImportada; siguiente: CancionImportada }> {
  // What the page said and asked, to tell why the engine did not start if it does not.
  const visto: string[] = [];
  const alConsola = (m: ConsoleMessage) => visto.push(`consola ${m.type()}: ${m.text()}`);
  const alPedir = (r: Request) => {
    if (r.url().includes("/api/cmd/")) visto.push(`${r.url().split("/").pop()} ${(r.postData() || "").slice(0, 100)}`);
  };
  p.on("console", alConsola);
  p.on("request", alPedir);
  const filas = await e.comando<{ id: number }[]>("obtener_pauta");
  await e.comando("aplicar_cambios_pauta", { eliminar: filas.map((f) => f.id), horas: [], nuevos: [] });
  const largo = await fresca("largo", 90, 330);
  const siguiente = await fresca("dos", 8, 550);
  const base = new Date();
  await fila(hora(base, -1), { titulo: "largo", tipo: "cancion", ruta: largo.ruta, cancionId: largo.id, duracion: largo.duracion });
  await fila(hora(base, 100), { titulo: "dos", tipo: "cancion", ruta: siguiente.ruta, cancionId: siguiente.id, duracion: siguiente.duracion });
  await p.locator('[data-pantalla="dashboard"]').click();
  await p.locator('[data-tarjeta="siguiente"]').getByText("dos").waitFor();
  // Until the page that was open before lets go, this one shows that page's mode, not its own.
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  if ((await p.getByRole("button", { name: "Automático", exact: true }).getAttribute("aria-pressed")) !== "true")
    await p.getByRole("button", { name: "Automático", exact: true }).click();
  // A loaded machine can take a while to start the engine; if it never does, say what the line shows.
  await p
    .getByText(/▶ Motor automático: largo — Pruebas/)
    .waitFor()
    .catch(async (err: Error) => {
      await e.foto("motor-automatico-no-arranco");
      const estado = await e.comando("obtener_al_aire").catch((x) => String(x));
      const linea = (await p.locator(".linea-motor").allInnerTexts()).join(" | ");
      throw new Error(
        `${err.message}\nLínea del motor: ${linea}\nAutomático: ${await modoAutomatico(p)}\nEstado al aire: ${JSON.stringify(estado)}\n${visto.slice(-60).join("\n")}`,
      );
    })
    .finally(() => {
      p.off("console", alConsola);
      p.off("request", alPedir);
    });
  // The line names a title only: the track on air is this test's own file.
  await esperarIgual(async () => (await e.comando<{ pista: { ruta: string } | null }>("obtener_al_aire")).pista?.ruta ?? null, largo.ruta, 30000);
  return { largo, siguiente };
}

async function tocarPrueba(p: Page, ruta: string): Promise<void> {
  await p.locator('[data-pantalla="biblioteca"]').click();
  await p.getByText("Más opciones (importar escribiendo la ruta, reproductor de prueba)").click();
  const prueba = p.getByRole("group", { name: "Reproductor de prueba" });
  await prueba.getByLabel("Ruta del archivo").fill(ruta);
  await prueba.getByRole("button", { name: "▶ Tocar" }).click();
}

const modoAutomatico = (p: Page) => p.getByRole("button", { name: "Automático", exact: true }).getAttribute("aria-pressed");

test("el reproductor de prueba con una pre-escucha escogida suena ahí y no toca el aire", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  // The null device's second output, plugged in, stored by its friendly name as settings of before.
  const microfono = { preescucha: "Audífonos nulos" };
  await e.comando("guardar_config_app", { clave: "microfono_config", valor: JSON.stringify(microfono) });
  const ruta = tono(join(e.datos, "prueba corta.wav"), 4, 770);
  const p = await e.abrir();
  const pistas = seguirPistas(p);
  await automaticoConLargo(p);
  await tocarPrueba(p, ruta);
  await p.getByText("🎧 PRE-ESCUCHA").waitFor();
  await p.getByText("🎧 En la pre-escucha (no sale al aire): prueba corta.wav").waitFor();
  // Rewritten by the card's unique name at load.
  const guardado = JSON.parse((await e.comando<string>("obtener_config_app", { clave: "microfono_config" })) ?? "{}");
  assert.equal(guardado.preescucha, "nula-audifonos");
  assert.equal(await p.getByRole("dialog", { name: "📡 ¿Poner al aire ahora?" }).count(), 0);
  assert.equal(await modoAutomatico(p), "true");
  assert.ok(pistas.includes(`preescuchar ${ruta}`), pistas.join(", "));
  assert.ok(!pistas.some((x) => x.endsWith(ruta) && !x.startsWith("preescuchar")), pistas.join(", "));
  await p.locator('[data-pantalla="dashboard"]').click();
  await p.getByText(/▶ Motor automático: largo — Pruebas/).waitFor();
  await e.aManual(p);
  assert.deepEqual(e.errores, []);
});

test("con la pre-escucha escogida desconectada la prueba pregunta antes de salir al aire y escuchar dice qué tarjeta falta", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  // Chosen once, not plugged in now: the null device has no such output.
  await e.comando("guardar_config_app", { clave: "microfono_config", valor: JSON.stringify({ preescucha: "Audífonos del estudio" }) });
  const ruta = tono(join(e.datos, "prueba sin audífonos.wav"), 4, 3000);
  const p = await e.abrir();
  const pistas = seguirPistas(p);
  await automaticoConLargo(p);
  const dialogo = p.getByRole("dialog", { name: "📡 ¿Poner al aire ahora?" });
  await tocarPrueba(p, ruta);
  await dialogo.getByText("prueba sin audífonos.wav", { exact: true }).waitFor();
  await dialogo.getByRole("button", { name: "Cancelar" }).click();
  assert.ok(!pistas.some((x) => x.endsWith(ruta)), pistas.join(", "));
  // A song of the library heard before it airs: no pre-listen output, so it asks as the test does.
  await p.getByTitle("Escuchar", { exact: true }).first().click();
  await dialogo.waitFor();
  await dialogo.getByRole("button", { name: "Cancelar" }).click();
  await p.locator('[data-pantalla="dashboard"]').click();
  await p.getByText(/▶ Motor automático: largo — Pruebas/).waitFor();
  assert.equal(await modoAutomatico(p), "true");
  assert.ok(!pistas.some((x) => x.endsWith(ruta)), pistas.join(", "));
  await e.aManual(p);
  assert.deepEqual(e.errores, []);
});

test("la pre-escucha en la tarjeta del aire, o sin escoger con la del aire por predeterminada, pregunta antes de salir al aire", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  for (const microfono of [{ preescucha: "Salida nula" }, { preescucha: "nula", salida: "nula" }, {}, { salida: "Salida nula" }]) {
    await e.comando("guardar_config_app", { clave: "microfono_config", valor: JSON.stringify(microfono) });
    const p = await e.abrir();
    const pistas = seguirPistas(p);
    await automaticoConLargo(p);
    const dialogo = p.getByRole("dialog", { name: "📡 ¿Poner al aire ahora?" });
    // Música's 🎧 of a song, and the test player.
    await p.locator('[data-pantalla="biblioteca"]').click();
    await p.getByTitle("Escuchar", { exact: true }).first().click();
    await dialogo.waitFor();
    await dialogo.getByRole("button", { name: "Cancelar" }).click();
    const ruta = tono(join(e.datos, "prueba en el aire.wav"), 4, 3000);
    await tocarPrueba(p, ruta);
    await dialogo.getByText("prueba en el aire.wav", { exact: true }).waitFor();
    await dialogo.getByRole("button", { name: "Cancelar" }).click();
    assert.ok(!pistas.some((x) => x.startsWith("preescuchar")), `${JSON.stringify(microfono)}: ${pistas.join(", ")}`);
    await p.locator('[data-pantalla="dashboard"]').click();
    await e.aManual(p);
  }
  assert.deepEqual(e.errores, []);
});

test("en Automático el reproductor de prueba pregunta antes de salir al aire y al terminar el motor retoma el aire", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await e.comando("guardar_config_app", { clave: "microfono_config", valor: JSON.stringify({}) });
  const ruta = tono(join(e.datos, "prueba al aire.wav"), 4, 880);
  const p = await e.abrir();
  const pistas = seguirPistas(p);
  const antes = (await historial()).length;
  await automaticoConLargo(p);
  const dialogo = p.getByRole("dialog", { name: "📡 ¿Poner al aire ahora?" });

  // Cancelled: nothing reaches the air.
  await tocarPrueba(p, ruta);
  await dialogo.getByText("prueba al aire.wav", { exact: true }).waitFor();
  await dialogo.getByRole("button", { name: "Cancelar" }).click();
  assert.ok(!pistas.some((x) => x.endsWith(ruta)), pistas.join(", "));

  // Confirmed: the test fades in over the engine's song, the station stays in Automático, and
  // once the file ends the engine goes on with the running order by itself.
  await p.getByRole("group", { name: "Reproductor de prueba" }).getByRole("button", { name: "▶ Tocar" }).click();
  await dialogo.getByRole("button", { name: "📡 Sí, poner al aire" }).click();
  await p.getByText("▶ Sonando: prueba al aire.wav").waitFor();
  await p.locator('[data-pantalla="dashboard"]').click();
  await p.getByText("▶ Motor automático en pausa: suena la prueba prueba al aire.wav. Al terminar sigue solo.").waitFor();
  assert.ok(pistas.includes(`cruzar_a_cancion ${ruta}`), pistas.join(", "));
  assert.equal(await modoAutomatico(p), "true");
  await esperarIgual(async () => (await p.locator(".insignia-aire").textContent()) ?? "", "ON AIR");
  await p.getByText(/▶ Motor automático: dos — Pruebas/).waitFor({ timeout: 60000 });
  assert.equal(await modoAutomatico(p), "true");
  assert.equal((await p.locator(".insignia-aire").textContent()) ?? "", "ON AIR");
  await esperarIgual(
    async () => (await historial()).slice(antes).map((h) => `${h.titulo}/${h.origen}`),
    ["largo/automatico", "prueba al aire.wav/manual", "dos/automatico"],
  );
  await e.aManual(p);
  assert.deepEqual(e.errores, []);
});

/** How far (px) the row on air sits from the middle of the central screen's visible box; null when not drawn. */
const desvioFilaAlAire = (p: Page) =>
  p.evaluate(() => {
    const caja = document.querySelector(".centro-contenido")!.getBoundingClientRect();
    const fila = document.querySelector("table.tabla-pauta tr.al-aire")?.getBoundingClientRect();
    return fila ? Math.round(Math.abs(fila.top + fila.height / 2 - (caja.top + caja.height / 2))) : null;
  });

test("la fila al aire se centra sola al volver a Inicio y cada vez que entra otra", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const filas = await e.comando<{ id: number }[]>("obtener_pauta");
  await e.comando("aplicar_cambios_pauta", { eliminar: filas.map((f) => f.id), horas: [], nuevos: [] });
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  const cancion = (c: CancionImportada, titulo: string) => ({ titulo, tipo: "cancion", ruta: c.ruta, cancionId: c.id, duracion: c.duracion });
  // Thirty rows already played, the one due now, the next one, and thirty more.
  const antes = new Date();
  await Promise.all([
    ...Array.from({ length: 30 }, (_, i) => fila(hora(antes, -3600 + i * 60), cancion(e.porTitulo("uno"), `antes ${i}`))),
    ...Array.from({ length: 30 }, (_, i) => fila(hora(antes, 900 + i * 60), cancion(e.porTitulo("dos"), `después ${i}`))),
  ]);
  // Their songs are made first: on a loaded machine making them takes long enough for "ahora" to
  // be over before its row exists.
  const [medio, largo] = await Promise.all([fresca("medio", 20, 390), fresca("largo", 90, 330)]);
  const base = new Date();
  await fila(hora(base, -1), cancion(medio, "ahora"));
  await fila(hora(base, 60), cancion(largo, "luego"));
  await p.locator('[data-tarjeta="siguiente"]').getByText("luego").waitFor({ timeout: 30000 });
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.getByText(/▶ Motor automático: ahora — Pruebas/).waitFor({ timeout: 60000 });

  await p.locator('[data-pantalla="programacion"]').click();
  await p.locator('[data-pantalla="dashboard"]').click();
  const alto = await p.locator("table.tabla-pauta tr.fila-pauta").first().evaluate((tr) => tr.getBoundingClientRect().height);
  await esperarIgual(async () => ((await desvioFilaAlAire(p)) ?? Infinity) <= alto, true, 30000);
  assert.match((await p.locator("table.tabla-pauta tr.al-aire").textContent()) ?? "", /ahora/);

  // Scrolled away by hand, the list comes back to the playing row when the next one takes the air.
  await p.locator(".centro-contenido").evaluate((c) => c.scrollTo({ top: 0 }));
  await p.getByText(/▶ Motor automático: luego — Pruebas/).waitFor({ timeout: 60000 });
  await esperarIgual(async () => ((await desvioFilaAlAire(p)) ?? Infinity) <= alto, true, 30000);
  assert.match((await p.locator("table.tabla-pauta tr.al-aire").textContent()) ?? "", /luego/);
  await e.aManual(p);
  assert.deepEqual(e.errores, []);
});

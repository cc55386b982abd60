// What aired is carried by the program, not inferred by a page, in Chromium against the real program
// on the page's own clock, judged by the play history and what is sent to the air: a reload at the
// instant the program answered a crossfade, or a second after a start, neither plays the song again
// nor loses its play; a second page taking control, and the first getting it back, keep Automático;
// a reload with "Modo 24/7" on leaves today's hand-made order as it is; a restart of the program
// keeps the open page working, and a new access token makes the page say it is refused.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { esperarIgual, SIN_USUARIOS } from "./entorno.ts";
import { EstacionAire, hoy, MANEJA, seguirArranques } from "./estacion_aire.ts";
import { dejarPasar, hastaLaMezcla, sonando } from "./reloj_pagina.ts";

const alCruce = new EstacionAire();
const alSegundo = new EstacionAire();
const dosPaginas = new EstacionAire();
const veinticuatro = new EstacionAire();
const reinicio = new EstacionAire();
const estaciones = [alCruce, alSegundo, dosPaginas, veinticuatro, reinicio];
before(() => Promise.all(estaciones.map((s) => s.iniciar())));
after(() => Promise.all(estaciones.map((s) => s.e.cerrar())));

// F5 at the two instants a page used to own: when the program has just answered the crossfade into
// "ahora" (the last snapshot still said "antes"), and one second after "ahora" began (its play was
// held two seconds by the page before being written).
for (const [nombre, s, espera] of [
  ["en el instante en que el programa contestó el cruce", alCruce, 0],
  ["un segundo después de que empezó", alSegundo, 1000],
] as const)
  test(`F5 ${nombre}: la canción sigue sin empezar otra vez, su emisión queda escrita con su fila y la siguiente entra en su mezcla`, async (t) => {
    if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
    await s.fila("11:00:00", "antes", "dos");
    await s.fila("11:00:20", "ahora", "uno");
    await s.fila("11:02:15", "luego", "tres");
    const ahoraId = (await s.e.comando<{ id: number; titulo: string }[]>("obtener_pauta")).find((f) => f.titulo === "ahora")!.id;
    const p = await s.desde("11:00:00");
    const antes = await sonando(s, "antes");
    const cruce = p.waitForResponse((r) => r.url().endsWith("/api/cmd/cruzar_a_cancion"));
    await hastaLaMezcla(p, antes);
    await cruce;
    if (espera > 0) await dejarPasar(p, espera);
    const arranques = seguirArranques(p);
    await p.reload();
    await p.getByText(MANEJA).waitFor();
    await dejarPasar(p, 5000);
    assert.deepEqual(arranques, [], "nothing is sent to the air again after the reload");
    // Written once, by the program, with its row.
    const escritos = (await s.registros()).filter((h) => h.titulo === "ahora");
    assert.equal(escritos.length, 1, `history: ${(await s.historial()).join(", ")}`);
    assert.equal(escritos[0].fila_id, ahoraId);
    const aire = await sonando(s, "ahora");
    assert.equal(aire.filaActual, ahoraId);
    await p.getByRole("table", { name: "Lista de Programación" }).locator("tr", { hasText: "ahora" }).first().getByText("Sonando ahora").waitFor();
    await hastaLaMezcla(p, aire);
    await esperarIgual(async () => s.historial(), ["antes", "ahora", "luego"]);
    assert.deepEqual(arranques, ["cruzar_a_cancion:tres.wav"]);
    assert.deepEqual(s.e.errores, []);
  });

test("otra pantalla toma el control en Automático: la emisora sigue en Automático, y la primera lo recupera en Automático", async (t) => {
  const s = dosPaginas;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("11:00:00", "ahora", "dos");
  await s.fila("11:00:40", "luego", "tres");
  const p = await s.desde("11:00:05");
  const aire = await sonando(s, "ahora");
  // A second page of the same browser (the same clock) takes the station over.
  const q = await s.e.contexto.newPage();
  s.e.seguirErrores(q);
  await q.goto(s.e.urlPagina);
  await q.getByRole("button", { name: "Tomar el control" }).click();
  await q.getByText(MANEJA).waitFor();
  await dejarPasar(q, 2000);
  assert.equal((await s.alAire()).modo, "automatico", "the page that took control published the station's mode");
  // The song on air plays out and the air goes on: nothing is silent while nobody presses anything.
  await hastaLaMezcla(q, aire);
  await esperarIgual(async () => (await s.historial()).length >= 2, true, 20000);
  assert.equal((await s.e.comando<{ modo: string }>("estado_control")).modo, "automatico");
  // The second page closes: the first takes the lease back by itself, still in Automático.
  await q.close({ runBeforeUnload: true });
  await p.getByText(MANEJA).waitFor({ timeout: 30000 });
  await dejarPasar(p, 3000);
  assert.equal((await s.alAire()).modo, "automatico");
  assert.equal((await s.e.comando<{ modo: string }>("estado_control")).modo, "automatico");
  const n = (await s.historial()).length;
  const ahora = await s.alAire();
  if (ahora.pista) await hastaLaMezcla(p, ahora);
  await esperarIgual(async () => (await s.historial()).length > n, true, 20000);
  assert.deepEqual(s.e.errores, []);
});

test("Modo 24/7 encendido y F5: la pauta de hoy hecha a mano se queda como está", async (t) => {
  const s = veinticuatro;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const c = s.e.porTitulo("cuatro");
  await s.e.comando("guardar_log_final", {
    fecha: hoy,
    items: [{ hora: "23:00:00", bloque_hora: 23, titulo: "del log", artista: "Pruebas", categoria: "Música", tipo: "cancion", ruta: c.ruta, cancion_id: c.id, duracion: c.duracion }],
    offsetMin: -240,
  });
  await s.e.comando("guardar_config_app", { clave: "log_auto", valor: "0" });
  await s.fila("23:20:00", "a mano", "uno");
  await s.fila("23:22:00", "también a mano", "dos");
  const p = await s.desde("23:21:50", "Manual");
  const orden = async () => (await s.e.comando<{ titulo: string }[]>("obtener_pauta")).map((f) => f.titulo);
  // The run's opening has judged today's load (with the mode off: nothing to load).
  await esperarIgual(async () => (await s.e.comando<{ cargaDiaria: string | null }>("estado_control")).cargaDiaria, hoy, 20000);
  // The operator switches the 24/7 mode on for the night, then reloads the page.
  await s.e.comando("guardar_config_app", { clave: "log_auto", valor: "1" });
  const enviados: string[] = [];
  p.on("request", (r) => {
    const n = r.url().split("/api/cmd/")[1];
    if (n === "aplicar_pauta_generada" || n === "generar_log_final" || n === "obtener_log_final") enviados.push(n);
  });
  await p.reload();
  await p.getByText(MANEJA).waitFor();
  await dejarPasar(p, 4000);
  assert.deepEqual(enviados, [], "a reload is not an opening of the program");
  assert.deepEqual(await orden(), ["a mano", "también a mano"]);
  assert.deepEqual(s.e.errores, []);
});

test("el programa se reinicia: la pantalla abierta sigue manejando la emisora; con un permiso nuevo dice que la rechaza", async (t) => {
  const s = reinicio;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("11:00:00", "ahora", "dos");
  const p = await s.desde("11:00:05", "Manual");
  await s.e.reiniciarPrograma();
  // The page's own requests are taken: it holds the lease again (it renews every 5 s) and publishes
  // what it shows.
  await esperarIgual(async () => (await s.e.comando<{ paginaId: string | null }>("estado_control")).paginaId !== null, true, 45000);
  await esperarIgual(async () => (await s.alAire()) !== null, true, 20000);
  await p.getByText(MANEJA).waitFor();
  assert.equal(await p.getByText(/ya no acepta esta pantalla/).count(), 0);
  // Started with a new token: the page says at once that it is refused and what to do, and never
  // shows itself in charge or online meanwhile.
  await s.e.reiniciarPrograma(true);
  await p.getByText(/⛔ ORQUIL ya no acepta esta pantalla: se abrió con otro permiso de acceso\. Abre la dirección que ORQUIL muestra al arrancar/).waitFor({ timeout: 15000 });
  assert.equal(await p.getByText(MANEJA).count(), 0);
  assert.equal(await p.getByText("● En línea").count(), 0);
  assert.equal((await s.e.comando<{ paginaId: string | null }>("estado_control")).paginaId, null, "the refused page holds nothing");
  // The new address gives the page back.
  await p.goto(s.e.urlPagina);
  await p.getByText(MANEJA).waitFor();
  assert.deepEqual(s.e.errores, []);
});

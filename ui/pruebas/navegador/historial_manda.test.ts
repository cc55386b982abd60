// What aired is what the program's play history says, and in Automático something always plays,
// in Chromium against the real program on its page's own clock: Manual and back fills the air at
// once, a reload plays nothing twice and cuts nothing, a row moved above the one on air airs
// next, and in Manual two rows of one song play once each. Judged by the play history.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { esperarIgual, SIN_USUARIOS } from "./entorno.ts";
import { EstacionAire, hoy, seguirArranques, ZONA } from "./estacion_aire.ts";
import { ahoraPagina, dejarPasar, hastaLaMezcla, sonando } from "./reloj_pagina.ts";

const manualYVuelta = new EstacionAire(["dos", "tres", "cuatro", "cinco"]);
const recarga = new EstacionAire(["dos", "tres", "cuatro", "cinco"]);
const subir = new EstacionAire(["dos", "tres", "cuatro", "cinco"]);
const enManual = new EstacionAire(["dos", "tres", "cuatro", "cinco"]);
const danado = new EstacionAire(["dos", "tres", "cuatro", "cinco"]);
const estaciones = [manualYVuelta, recarga, subir, enManual, danado];
before(() => Promise.all(estaciones.map((s) => s.iniciar())));
after(() => Promise.all(estaciones.map((s) => s.e.cerrar())));

test("Manual y de vuelta a Automático: en dos segundos suena algo que no sonó, y la fila siguiente entra a su hora", async (t) => {
  const s = manualYVuelta;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("11:00:00", "ahora", "uno");
  await s.fila("11:06:00", "luego", "dos");
  const p = await s.desde("11:00:05");
  await sonando(s, "ahora");
  await p.getByRole("button", { name: "Manual", exact: true }).click();
  await esperarIgual(async () => (await s.alAire())?.pista ?? null, null);
  await dejarPasar(p, 7000);
  const vuelta = await ahoraPagina(p);
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  // The row due already aired: a fill comes in at once, never the row again.
  await esperarIgual(async () => (await s.historial()).length, 2);
  const [, relleno] = await s.e.comando<{ titulo: string; timestamp: number }[]>("obtener_historial", { fecha: hoy });
  assert.ok(relleno.titulo !== "ahora" && relleno.titulo !== "luego", relleno.titulo);
  assert.ok(relleno.timestamp - vuelta <= 2000, `${relleno.timestamp - vuelta} ms of silence`);
  // Fills hold the air until the next row's time; then it airs.
  await p.clock.fastForward(Math.max(0, new Date(`${hoy}T11:06:30-04:00`).getTime() - (await ahoraPagina(p))));
  await esperarIgual(async () => (await s.historial()).includes("luego"), true);
  assert.equal((await s.historial()).filter((x) => x === "ahora").length, 1);
  assert.deepEqual(s.e.errores, []);
});

test("F5 en Automático: la canción recién empezada sigue sin cortarse, nada vuelve a sonar y la siguiente entra en su mezcla", async (t) => {
  const s = recarga;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("11:00:00", "antes", "dos");
  await s.fila("11:00:20", "ahora", "uno");
  await s.fila("11:02:15", "luego", "tres");
  const p = await s.desde("11:00:00");
  await hastaLaMezcla(p, await sonando(s, "antes"));
  const aire = await sonando(s, "ahora");
  await esperarIgual(async () => s.historial(), ["antes", "ahora"]);
  const arranques = seguirArranques(p);
  await p.reload();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  await dejarPasar(p, 5000);
  assert.deepEqual(arranques, [], "nothing is sent to the air again after the reload");
  // The same row, the same start: the reloaded page takes the track from the program's decks, whose
  // start is the engine's own instant (the page's note of it was the moment the command was answered).
  const tras = await s.alAire();
  assert.equal(tras.filaActual, aire.filaActual);
  assert.ok(Math.abs((tras.pista?.inicio ?? 0) - aire.pista!.inicio) < 1000, `start moved ${(tras.pista?.inicio ?? 0) - aire.pista!.inicio} ms`);
  // The running order says "Ya sonó" of what the history holds.
  const estado = (titulo: string) => p.getByRole("table", { name: "Lista de Programación" }).locator("tr", { hasText: titulo }).first();
  await estado("antes").getByText("Ya sonó").waitFor();
  await hastaLaMezcla(p, aire);
  await esperarIgual(async () => s.historial(), ["antes", "ahora", "luego"]);
  assert.deepEqual(arranques, ["cruzar_a_cancion:tres.wav"]);
  assert.deepEqual(s.e.errores, []);
});

test("↑ Subir de la fila siguiente por encima de la que suena: suena después de ella, y nunca dice «Ya sonó» sin haber sonado", async (t) => {
  const s = subir;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("11:00:00", "ahora", "uno");
  await s.fila("11:02:00", "elegida", "dos");
  await s.fila("11:02:20", "otra", "tres");
  const p = await s.desde("11:00:05");
  const aire = await sonando(s, "ahora");
  const tabla = p.getByRole("table", { name: "Lista de Programación" });
  await tabla.getByRole("button", { name: "Más de elegida" }).click();
  await p.getByRole("menu", { name: "Más acciones de elegida" }).getByRole("menuitem", { name: "↑ Subir" }).click();
  await esperarIgual(async () => (await s.e.comando<{ titulo: string }[]>("obtener_pauta")).map((f) => f.titulo), ["elegida", "ahora", "otra"]);
  const fila = tabla.locator("tr", { hasText: "elegida" }).first();
  await fila.getByText(/^Entra en /).waitFor();
  assert.equal(await fila.getByText("Ya sonó").count(), 0);
  await hastaLaMezcla(p, aire);
  await esperarIgual(async () => s.historial(), ["ahora", "elegida"]);
  await hastaLaMezcla(p, await sonando(s, "elegida"));
  await esperarIgual(async () => s.historial(), ["ahora", "elegida", "otra"]);
  assert.deepEqual(s.e.errores, []);
});

test("en Manual, dos filas seguidas de una canción suenan una vez cada una", async (t) => {
  const s = enManual;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("11:00:00", "primera", "dos");
  await s.fila("11:00:20", "segunda", "tres");
  await s.fila("11:00:40", "tercera", "tres");
  await s.fila("11:01:00", "cuarta", "cuatro");
  const p = await s.desde("11:00:00", "Manual");
  const tabla = p.getByRole("table", { name: "Lista de Programación" });
  // Nothing on air: a double click puts the row on air without asking.
  await tabla.locator("tr", { hasText: "primera" }).first().dblclick();
  for (let n = 1; n <= 4; n++) {
    await esperarIgual(async () => (await s.historial()).length, n);
    await dejarPasar(p, 1000);
    const a = await s.e.comando<{ manual: { inicio: number } }>("obtener_al_aire");
    await p.clock.fastForward(Math.max(0, a.manual.inicio + 17_500 - (await ahoraPagina(p))));
  }
  await esperarIgual(async () => (await s.historial()).slice(0, 4), ["dos", "tres", "tres", "cuatro"]);
  assert.deepEqual(s.e.errores, []);
});

test("Modo 24/7 con el Final Log de mañana dañado: a medianoche se dice, y la pauta de ayer no vuelve a sonar", async (t) => {
  const s = danado;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const manana = new Date(Date.now() + 86400000).toLocaleDateString("en-CA", { timeZone: ZONA });
  await s.fila("00:00:30", "ayer", "dos");
  await s.fila("23:59:40", "anoche", "tres");
  const c = s.e.porTitulo("cuatro");
  await s.e.comando("guardar_log_final", {
    fecha: manana,
    items: [{ hora: "00:00:00", bloque_hora: 0, titulo: "log", artista: "Pruebas", categoria: "Música", tipo: "cancion", ruta: c.ruta, cancion_id: c.id, duracion: c.duracion }],
    offsetMin: -240,
  });
  // The stored day damaged on disk, as a failing disk or a copy cut short would leave it.
  execFileSync("sqlite3", [join(s.e.datos, "orquil.db"), `UPDATE logs_finales SET items = '[{"hora":' WHERE fecha = '${manana}'`]);
  await s.e.comando("guardar_config_app", { clave: "log_auto", valor: "1" });
  await s.e.comando("guardar_config_app", { clave: "log_cargado_fecha", valor: hoy });
  const p = await s.desde("23:59:45");
  await sonando(s, "anoche");
  await p.clock.fastForward(Math.max(0, new Date(`${manana}T00:00:02-04:00`).getTime() - (await ahoraPagina(p))));
  await p.getByText(/^(📡 El Final Log guardado de hoy no se podía leer|⚠ El Final Log de hoy no tiene elementos|⚠ No se pudo armar el día de hoy)/).waitFor();
  await p.clock.fastForward(60_000);
  await dejarPasar(p, 3000);
  const nuevoDia = (await s.e.comando<{ titulo: string }[]>("obtener_historial", { fecha: manana })).map((h) => h.titulo);
  assert.ok(!nuevoDia.includes("ayer"), `yesterday's row came due again: ${nuevoDia.join(", ")}`);
  assert.ok(nuevoDia.length > 0, "something holds the air past midnight");
  assert.deepEqual(s.e.errores, []);
});

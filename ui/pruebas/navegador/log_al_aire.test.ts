// A final log put on air while the automatic engine plays a song, in Chromium against the real
// program: from the Final Log screen ("📡 Poner al aire hoy") and by the 24/7 mode at midnight.
// The song on air plays to its mix point, nothing that already sounded starts again, and the
// rows before the log's first time stay as they were, ids included. Put on air again after an edit
// of the row that sounds, or of an item before it that moves it, that row stays the same row. And
// "⏭" in Automático moves the engine on.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";
import { abrirALas } from "./estacion_aire.ts";
import { ahoraPagina, type AlAire, dejarPasar, hastaLaMezcla, sonando } from "./reloj_pagina.ts";

const ZONA = "America/Santo_Domingo";
const fechaEn = (dias: number) => new Date(Date.now() + dias * 86400000).toLocaleDateString("en-CA", { timeZone: ZONA });

interface Cancion {
  id: number;
  ruta: string;
  titulo: string;
  duracion: number;
}
interface Fila {
  id: number;
  hora: string;
  titulo: string;
  modo_transicion: string;
}
interface Historial {
  titulo: string;
  timestamp: number;
}

/** One program and one browser with four songs; "uno" lasts long enough to outlive the clicks. */
class Estacion {
  e = new Entorno();
  canciones = new Map<string, Cancion>();

  async iniciar(): Promise<void> {
    await this.e.iniciar();
    if (!this.e.hayUsuarios) return;
    const rutas = [tono(join(this.e.datos, "uno.wav"), 120, 440), ...["dos", "tres", "cuatro"].map((n, i) => tono(join(this.e.datos, `${n}.wav`), 20, 550 + 110 * i))];
    for (const c of await this.e.comando<Cancion[]>("importar_rutas", { rutas })) this.canciones.set(c.titulo, c);
  }

  async fila(hora: string, titulo: string, cancion: string): Promise<void> {
    const c = this.canciones.get(cancion)!;
    await this.e.comando("crear_item_pauta", { hora, titulo, artista: "Pruebas", categoria: "Música", tipo: "cancion", ruta: c.ruta, cancionId: c.id, duracion: c.duracion, modoTransicion: "esperar_fin" });
  }

  /** A final log saved by hand, its items in hour `bloque` one after the other. */
  async log(fecha: string, bloque: number, canciones: string[]): Promise<void> {
    await this.logConItems(fecha, canciones.map((n) => this.item(bloque, n)));
  }

  item(bloque: number, cancion: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
    const c = this.canciones.get(cancion)!;
    return { hora: "00:00:00", bloque_hora: bloque, titulo: `log ${cancion}`, artista: "Pruebas", categoria: "Música", tipo: "cancion", ruta: c.ruta, cancion_id: c.id, duracion: c.duracion, ...extra };
  }

  async logConItems(fecha: string, items: Record<string, unknown>[]): Promise<void> {
    await this.e.comando("guardar_log_final", { fecha, items, offsetMin: -240 });
  }

  pauta = () => this.e.comando<Fila[]>("obtener_pauta");
  alAire = () => this.e.comando<AlAire>("obtener_al_aire");
  historial = async (fecha: string) => (await this.e.comando<Historial[]>("obtener_historial", { fecha })).map((h) => ({ titulo: h.titulo, timestamp: h.timestamp }));

  /** The page, on the given local time of its clock, driving the station (in Automático unless told). */
  alAireDesde = (hora: string, automatico = true): Promise<Page> => abrirALas(this.e, new Date(`${hora}-04:00`).getTime(), automatico ? "Automático" : "Manual");
}


const hoy = fechaEn(0);
const manana = fechaEn(1);

const enVivo = new Estacion();
const medianoche = new Estacion();
const otraVez = new Estacion();
const saltar = new Estacion();
const corrida = new Estacion();
const estaciones = [enVivo, medianoche, otraVez, saltar, corrida];
before(() => Promise.all(estaciones.map((s) => s.iniciar())));
after(() => Promise.all(estaciones.map((s) => s.e.cerrar())));

/** From the Final Log screen, today's log on air (it is not approved: confirmed in the dialog). */
async function ponerLogHoy(p: Page): Promise<void> {
  await p.getByRole("button", { name: "📡 Poner al aire hoy" }).click();
  await p.getByRole("dialog", { name: "📡 ¿Poner al aire un Final Log sin aprobar?" }).getByRole("button", { name: "📡 Ponerlo al aire igual" }).click();
}

test("📡 Poner al aire hoy mientras suena una canción: sigue hasta su mezcla, nada se repite y lo de antes queda igual", async (t) => {
  const s = enVivo;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("10:30:00", "previa", "dos");
  await s.fila("10:57:50", "ahora", "uno");
  await s.fila("11:20:00", "vieja", "dos");
  await s.log(hoy, 11, ["tres", "cuatro"]);
  const antes = await s.pauta();

  const p = await s.alAireDesde(`${hoy}T10:58:00`);
  const aire = await sonando(s, "ahora");
  assert.equal(aire.filaActual, antes[1].id);

  await p.locator('[data-pantalla="programacion"]').click();
  await p.getByRole("tab", { name: "🧾 Final Log" }).click();
  await ponerLogHoy(p);
  await p.getByText("📡 El Final Log ya es la programación de hoy (lo de horas anteriores se dejó igual)").waitFor();

  // The rows before 11:00 are the same rows; the log replaces the rest.
  const despues = await s.pauta();
  assert.deepEqual(despues.slice(0, 2), antes.slice(0, 2));
  assert.deepEqual(despues.map((f) => [f.hora, f.titulo]), [
    ["10:30:00", "previa"],
    ["10:57:50", "ahora"],
    ["11:00:00", "log tres"],
    ["11:00:20", "log cuatro"],
  ]);

  // A few ticks later the same row and the same start are on air, and nothing else sounded.
  await dejarPasar(p, 3000);
  assert.deepEqual(await s.alAire().then((a) => [a.filaActual, a.pista?.inicio]), [aire.filaActual, aire.pista!.inicio]);
  assert.deepEqual((await s.historial(hoy)).map((h) => h.titulo), ["ahora"]);

  // At its mix point the log's first row comes in (less than two minutes before its time).
  await hastaLaMezcla(p, aire);
  await esperarIgual(async () => (await s.historial(hoy)).map((h) => h.titulo), ["ahora", "log tres"]);
  const [uno, tres] = await s.historial(hoy);
  assert.ok(tres.timestamp - uno.timestamp >= aire.pista!.salida * 1000 - 1500, "the song on air was not cut");
  assert.deepEqual(s.e.errores, []);
});

test("el Modo 24/7 a medianoche: la canción de anoche sigue hasta su mezcla y después entra el log del día", async (t) => {
  const s = medianoche;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("23:58:00", "tarde", "dos");
  await s.fila("23:59:30", "anoche", "uno");
  await s.log(manana, 0, ["tres", "cuatro"]);
  await s.e.comando("guardar_config_app", { clave: "log_auto", valor: "1" });
  await s.e.comando("guardar_config_app", { clave: "log_cargado_fecha", valor: hoy });

  const p = await s.alAireDesde(`${hoy}T23:59:40`);
  const aire = await sonando(s, "anoche");
  const anoche = aire.filaActual;

  // Past midnight the day's log becomes the running order.
  await p.clock.fastForward(Math.max(0, new Date(`${manana}T00:00:01-04:00`).getTime() - (await ahoraPagina(p))));
  await esperarIgual(async () => (await s.pauta()).map((f) => [f.hora, f.titulo]), [
    ["00:00:00", "log tres"],
    ["00:00:20", "log cuatro"],
  ]);
  await esperarIgual(() => s.e.comando("obtener_config_app", { clave: "log_cargado_fecha" }), manana);

  await dejarPasar(p, 3000);
  assert.deepEqual(await s.alAire().then((a) => [a.filaActual, a.pista?.inicio]), [anoche, aire.pista!.inicio]);
  assert.deepEqual((await s.historial(manana)).map((h) => h.titulo), []);

  await hastaLaMezcla(p, aire);
  await esperarIgual(async () => (await s.historial(manana)).map((h) => h.titulo), ["log tres"]);
  assert.deepEqual((await s.historial(hoy)).map((h) => h.titulo), ["anoche"]);
  const [[uno], [tres]] = [await s.historial(hoy), await s.historial(manana)];
  assert.ok(tres.timestamp - uno.timestamp >= aire.pista!.salida * 1000 - 1500, "the song on air was not cut");
  assert.deepEqual(s.e.errores, []);
});

test("📡 Poner al aire hoy otra vez tras cambiar el título de la fila que suena y meter un evento que corta: la fila sigue siendo la misma y su canción no vuelve a empezar", async (t) => {
  const s = otraVez;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.log(hoy, 11, ["uno", "cuatro"]);
  // The day goes on air first; then Automático.
  const p = await s.alAireDesde(`${hoy}T11:00:05`, false);
  await p.locator('[data-pantalla="programacion"]').click();
  await p.getByRole("tab", { name: "🧾 Final Log" }).click();
  await ponerLogHoy(p);
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  const aire = await sonando(s, "log uno");
  const [sonaba] = await s.pauta();
  assert.equal(aire.filaActual, sonaba.id);

  // The log edited elsewhere: the playing item gets another title and, at 11:01, an event that cuts.
  await s.logConItems(hoy, [
    s.item(11, "uno", { titulo: "log uno (editado)" }),
    s.item(11, "tres", { titulo: "evento", evento: true, hora_fija: 11 * 3600 + 60, modo: "corte" }),
    s.item(11, "cuatro"),
  ]);
  await p.getByRole("tab", { name: "🔮 Simulador" }).click();
  await p.getByRole("tab", { name: "🧾 Final Log" }).click();
  await p.getByText("log uno (editado)").first().waitFor();
  await ponerLogHoy(p);
  await esperarIgual(async () => (await s.pauta()).map((f) => [f.hora, f.titulo]), [
    ["11:00:00", "log uno (editado)"],
    ["11:01:00", "evento"],
    ["11:01:20", "log cuatro"],
  ]);
  const [misma] = await s.pauta();
  assert.deepEqual([misma.id, misma.modo_transicion], [sonaba.id, "corte"], "the row that sounds keeps its id and takes the cut");

  await dejarPasar(p, 3000);
  assert.deepEqual(await s.alAire().then((a) => [a.filaActual, a.pista?.inicio]), [sonaba.id, aire.pista!.inicio]);

  // At 11:01 the event cuts in; the first song never starts again.
  await p.clock.fastForward(Math.max(0, new Date(`${hoy}T11:01:00-04:00`).getTime() - (await ahoraPagina(p))));
  await esperarIgual(async () => (await s.historial(hoy)).map((h) => h.titulo), ["log uno", "evento"]);
  const [, evento] = await s.historial(hoy);
  assert.ok(evento.timestamp < new Date(`${hoy}T11:01:03-04:00`).getTime(), "the event cut in at its time");
  await hastaLaMezcla(p, await sonando(s, "evento"));
  await esperarIgual(async () => (await s.historial(hoy)).map((h) => h.titulo), ["log uno", "evento", "log cuatro"]);
  assert.deepEqual(s.e.errores, []);
});

test("📡 Poner al aire hoy otra vez tras meter un elemento antes de la canción que suena: la canción se corre 20 s, sigue siendo la misma fila y no vuelve a empezar, y el elemento suena después", async (t) => {
  const s = corrida;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.log(hoy, 11, ["dos", "uno", "cuatro"]);
  const p = await s.alAireDesde(`${hoy}T11:00:25`, false);
  await p.locator('[data-pantalla="programacion"]').click();
  await p.getByRole("tab", { name: "🧾 Final Log" }).click();
  await ponerLogHoy(p);
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  const aire = await sonando(s, "log uno");
  const sonaba = (await s.pauta()).find((f) => f.titulo === "log uno")!;
  assert.deepEqual([aire.filaActual, sonaba.hora], [sonaba.id, "11:00:20"]);

  // A 20 s item goes in before the song on air: the log's later items move 20 s on.
  await s.log(hoy, 11, ["tres", "dos", "uno", "cuatro"]);
  await p.getByRole("tab", { name: "🔮 Simulador" }).click();
  await p.getByRole("tab", { name: "🧾 Final Log" }).click();
  await p.getByText("log tres").first().waitFor();
  await ponerLogHoy(p);
  await esperarIgual(async () => (await s.pauta()).map((f) => [f.hora, f.titulo]), [
    ["11:00:00", "log tres"],
    ["11:00:20", "log dos"],
    ["11:00:40", "log uno"],
    ["11:02:40", "log cuatro"],
  ]);
  const movida = (await s.pauta()).find((f) => f.titulo === "log uno")!;
  assert.equal(movida.id, sonaba.id, "the song on air keeps its row");
  await dejarPasar(p, 3000);
  assert.deepEqual(await s.alAire().then((a) => [a.filaActual, a.pista?.inicio]), [sonaba.id, aire.pista!.inicio]);

  // At its mix point the item put before it airs (it never aired), then the next row; the song
  // on air never starts again, and "log dos", passed over before the change, stays passed.
  await hastaLaMezcla(p, aire);
  await hastaLaMezcla(p, await sonando(s, "log tres"));
  await sonando(s, "log cuatro");
  await dejarPasar(p, 3000);
  assert.deepEqual((await s.historial(hoy)).map((h) => h.titulo), ["log uno", "log tres", "log cuatro"]);
  assert.deepEqual(s.e.errores, []);
});

test("⏭ en Automático: entra lo que sigue en la pauta con su fundido y la tarjeta En vivo lo muestra", async (t) => {
  const s = saltar;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("11:00:00", "primera", "uno");
  await s.fila("11:01:00", "segunda", "dos");
  const p = await s.alAireDesde(`${hoy}T11:00:05`);
  const cruces: unknown[] = [];
  p.on("request", (r) => {
    if (r.url().endsWith("/api/cmd/cruzar_a_cancion")) cruces.push(r.postDataJSON());
  });
  await sonando(s, "primera");
  const tarjeta = p.locator('[data-tarjeta="envivo"] .titulo-tarjeta');
  await esperarIgual(async () => tarjeta.textContent(), "primera");

  await p.getByRole("button", { name: "Siguiente", exact: true }).click();
  await sonando(s, "segunda");
  await esperarIgual(async () => (await s.historial(hoy)).map((h) => h.titulo), ["primera", "segunda"]);
  assert.deepEqual(
    cruces.map((c) => (c as { duracion: number }).duracion),
    [3],
    "a cross-fade with the configured seconds",
  );
  await esperarIgual(async () => tarjeta.textContent(), "segunda");
  assert.equal(await p.getByRole("button", { name: "Automático", exact: true }).getAttribute("aria-pressed"), "true");
  // The card keeps showing it while it sounds.
  await dejarPasar(p, 5000);
  assert.equal(await tarjeta.textContent(), "segunda");
  assert.deepEqual((await s.historial(hoy)).map((h) => h.titulo), ["primera", "segunda"]);
  assert.deepEqual(s.e.errores, []);
});

test("▶ en Automático: la canción que toca encima del motor es la que muestra la tarjeta En vivo", async (t) => {
  const s = saltar;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = s.e.pagina;
  const tarjeta = p.locator('[data-tarjeta="envivo"] .titulo-tarjeta');
  const antes = (await s.historial(hoy)).length;
  await p.getByRole("button", { name: "Reproducir", exact: true }).click();
  // Something is on air: it asks first.
  await p.getByRole("dialog", { name: "📡 ¿Poner al aire ahora?" }).getByRole("button", { name: "📡 Sí, poner al aire" }).click();
  await esperarIgual(async () => (await s.historial(hoy)).length, antes + 1);
  const tocada = (await s.historial(hoy))[antes].titulo;
  await esperarIgual(async () => tarjeta.textContent(), tocada);
  assert.deepEqual(s.e.errores, []);
});

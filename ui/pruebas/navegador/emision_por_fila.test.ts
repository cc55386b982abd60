// A row aired when a play names it, in Chromium against the real program on its page's own clock:
// a day put on air again with new rows airs them all, though one holds the jingle that aired under
// an old row minutes before; and while a fill plays the list shows no row as on air and counts the
// next row down to its own time. Judged by the play history and the page.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";
import { abrirALas } from "./estacion_aire.ts";
import { ahoraPagina, type AlAire, sonando } from "./reloj_pagina.ts";

const ZONA = "America/Santo_Domingo";
const hoy = new Date().toLocaleDateString("en-CA", { timeZone: ZONA });

interface Fila {
  id: number;
  hora: string;
  titulo: string;
}

class Estacion {
  e = new Entorno();
  async iniciar(): Promise<void> {
    await this.e.iniciar();
    if (!this.e.hayUsuarios) return;
    await this.e.importar([
      tono(join(this.e.datos, "jingle.wav"), 7, 880),
      ...["uno", "dos", "tres", "cuatro", "cinco"].map((n, i) => tono(join(this.e.datos, `${n}.wav`), 20, 330 + 110 * i)),
    ]);
  }
  /** A row as a whole day sends it (`aplicar_pauta_generada`). */
  item(hora: string, titulo: string, cancion: string): Record<string, unknown> {
    const c = this.e.porTitulo(cancion);
    return { id: -1, hora, titulo, artista: "Pruebas", categoria: "Música", tipo: "cancion", ruta: c.ruta, cancion_id: c.id, duracion: c.duracion, lista_carpeta: null, lista_cancion_ids: [], modo_transicion: "esperar_fin" };
  }
  dia = (items: Record<string, unknown>[]) => this.e.comando<Fila[]>("aplicar_pauta_generada", { items });
  alAire = () => this.e.comando<AlAire>("obtener_al_aire");
  historial = () => this.e.comando<{ titulo: string; fila_id?: number | null }[]>("obtener_historial", { fecha: hoy });
  desde = (hora: string): Promise<Page> => abrirALas(this.e, aMs(hora));
  estado = (p: Page, titulo: string) => p.getByRole("table", { name: "Lista de Programación" }).locator("tr", { hasText: titulo }).first();
}

const reemplazo = new Estacion();
const relleno = new Estacion();
before(() => Promise.all([reemplazo.iniciar(), relleno.iniciar()]));
after(() => Promise.all([reemplazo.e.cerrar(), relleno.e.cerrar()]));

const aMs = (hora: string) => new Date(`${hoy}T${hora}-04:00`).getTime();

/**
 * Runs the page's clock on until `listo` holds (at most 90 s of the test's time), from one moment
 * the engine acts at to the next: the mix point of what plays, or the time of one of `filas`. The
 * engine ticks once a real second, whatever the page's clock says, so after each jump the clock
 * stands still until the engine has acted on it (what it publishes changes) or a tick has passed.
 */
async function correrHasta(p: Page, s: Estacion, filas: readonly Fila[], listo: () => Promise<boolean>): Promise<void> {
  const limite = Date.now() + 90000;
  while (!(await listo()) && Date.now() < limite) {
    const antes = await s.alAire();
    const ahora = await ahoraPagina(p);
    let destino = antes?.pista ? antes.pista.inicio + antes.pista.salida * 1000 + 500 : ahora + 1000;
    for (const f of filas) if (aMs(f.hora) > ahora && aMs(f.hora) < destino) destino = aMs(f.hora);
    await p.clock.fastForward(Math.max(100, destino - ahora));
    const texto = JSON.stringify(antes);
    const tic = Date.now() + 1200;
    while (Date.now() < tic && JSON.stringify(await s.alAire()) === texto) await new Promise((r) => setTimeout(r, 50));
  }
}

/** The page's clock moved on to the given time of today. */
async function hasta(p: Page, hora: string): Promise<void> {
  await p.clock.fastForward(Math.max(0, aMs(hora) - (await ahoraPagina(p))));
}

test("el día puesto otra vez con filas nuevas: el jingle nuevo no es el que ya sonó, y las filas de antes de él suenan", async (t) => {
  const s = reemplazo;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const viejas = await s.dia([s.item("11:00:00", "jingle viejo", "jingle"), s.item("11:00:07", "primera", "uno")]);
  const p = await s.desde("10:58:00");
  // Both rows aired; a fill holds the air, as the program knows it.
  await correrHasta(p, s, viejas, async () => {
    const titulo = (await s.alAire())?.pista?.titulo;
    return (await s.historial()).length >= 3 && !!titulo && titulo !== "jingle viejo" && titulo !== "primera";
  });
  // The day comes again, every row new, its jingle 5 min after the old one.
  const nuevas = await s.dia([s.item("11:03:00", "segunda", "dos"), s.item("11:03:30", "tercera", "tres"), s.item("11:05:00", "jingle nuevo", "jingle"), s.item("11:05:10", "cuarta", "cuatro")]);
  await s.estado(p, "jingle nuevo").getByText(/^En \d+ min$/).waitFor();
  assert.equal(await s.estado(p, "jingle nuevo").getByText("Ya sonó").count(), 0);
  assert.equal(await s.estado(p, "segunda").getByText("No sonó").count(), 0);
  const nuevasQueSonaron = async () => (await s.historial()).filter((h) => nuevas.some((f) => f.id === h.fila_id)).map((h) => h.titulo);
  await correrHasta(p, s, nuevas, async () => (await nuevasQueSonaron()).length >= 4 || (await ahoraPagina(p)) > aMs("11:07:00"));
  assert.deepEqual(await nuevasQueSonaron(), ["segunda", "tercera", "jingle nuevo", "cuarta"]);
  assert.deepEqual((await s.historial()).filter((h) => typeof h.fila_id === "number").map((h) => h.titulo), ["jingle viejo", "primera", "segunda", "tercera", "jingle nuevo", "cuarta"]);
  assert.deepEqual(s.e.errores, []);
});

test("mientras suena un relleno ninguna fila dice «Sonando ahora», y la siguiente cuenta hasta su hora", async (t) => {
  const s = relleno;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.dia([s.item("11:00:00", "ahora", "uno"), s.item("11:06:00", "luego", "dos")]);
  const p = await s.desde("11:00:00");
  await sonando(s, "ahora");
  await hasta(p, "11:00:30");
  await esperarIgual(async () => (await s.alAire())?.pista?.titulo !== "ahora", true);
  const tabla = p.getByRole("table", { name: "Lista de Programación" });
  await s.estado(p, "ahora").getByText("Ya sonó").waitFor();
  assert.equal(await tabla.locator("tr", { hasText: "Sonando ahora" }).count(), 0);
  // The next row enters at 11:06, not at the fill's mix point.
  await s.estado(p, "luego").getByText(/^Entra en 5:\d\d$/).waitFor();
  assert.deepEqual(s.e.errores, []);
});

// Today's order replaced while a list or a song plays, in Chromium against the real program: the
// day sent again with an item put before what is on air. The program keeps the row on air (the
// list 7 s later, the song 4 min later) and the page goes on with it: the list at the song it
// plays, the song to its mix point. The history holds each airing once.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";
import { abrirALas } from "./estacion_aire.ts";
import { ahoraPagina, type AlAire, dejarPasar, hastaLaMezcla, sonando } from "./reloj_pagina.ts";

const hoy = new Date().toLocaleDateString("en-CA", { timeZone: "America/Santo_Domingo" });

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
}

class Estacion {
  e = new Entorno();
  canciones = new Map<string, Cancion>();

  async iniciar(tonos: [string, number][]): Promise<void> {
    await this.e.iniciar();
    if (!this.e.hayUsuarios) return;
    const rutas = tonos.map(([n, s], i) => tono(join(this.e.datos, `${n}.wav`), s, 330 + 55 * i));
    for (const c of await this.e.comando<Cancion[]>("importar_rutas", { rutas })) this.canciones.set(c.titulo, c);
  }

  /** A row as a whole day sends it (`aplicar_pauta_generada`). */
  cancion(hora: string, nombre: string, duracion?: number): Record<string, unknown> {
    const c = this.canciones.get(nombre)!;
    return { id: -1, hora, titulo: nombre, artista: "Pruebas", categoria: "Música", tipo: "cancion", ruta: c.ruta, cancion_id: c.id, duracion: duracion ?? c.duracion, lista_carpeta: null, lista_cancion_ids: [], modo_transicion: "esperar_fin" };
  }
  lista(hora: string, nombres: string[]): Record<string, unknown> {
    const ids = nombres.map((n) => this.canciones.get(n)!.id);
    return { id: -1, hora, titulo: "Lista", artista: "Pruebas", categoria: "Música", tipo: "lista", ruta: null, cancion_id: null, duracion: null, lista_carpeta: null, lista_cancion_ids: ids, modo_transicion: "esperar_fin" };
  }
  dia = (items: Record<string, unknown>[]) => this.e.comando<Fila[]>("aplicar_pauta_generada", { items });
  pauta = () => this.e.comando<Fila[]>("obtener_pauta");
  alAire = () => this.e.comando<AlAire>("obtener_al_aire");
  historial = async () => (await this.e.comando<{ titulo: string }[]>("obtener_historial", { fecha: hoy })).map((h) => h.titulo);

  alAireDesde = (hora: string): Promise<Page> => abrirALas(this.e, new Date(`${hoy}T${hora}-04:00`).getTime());
}


const LISTA = ["l1", "l2", "l3", "l4", "l5"];
const conLista = new Estacion();
const corrida = new Estacion();
before(() =>
  Promise.all([
    conLista.iniciar([...LISTA.map((n): [string, number] => [n, 20]), ["jingle", 7], ["despues", 20]]),
    corrida.iniciar([
      ["uno", 120],
      ["dos", 20],
      ["largo", 20],
    ]),
  ]),
);
after(() => Promise.all([conLista.e.cerrar(), corrida.e.cerrar()]));

test("una lista al aire, con la pauta puesta otra vez 7 s después: sigue en su tercera canción, nunca vuelve a la primera", async (t) => {
  const s = conLista;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.dia([s.lista("10:00:00", LISTA), s.cancion("10:30:00", "despues")]);
  const p = await s.alAireDesde("10:00:02");
  await hastaLaMezcla(p, await sonando(s, "l1"));
  await hastaLaMezcla(p, await sonando(s, "l2"));
  const aire = await sonando(s, "l3");
  const [lista] = await s.pauta();
  assert.equal(aire.filaActual, lista.id);

  // A 7 s jingle put before it: the day is sent again, every row new.
  const nueva = await s.dia([s.cancion("10:00:00", "jingle"), s.lista("10:00:07", LISTA), s.cancion("10:30:07", "despues")]);
  const movida = nueva.find((f) => f.titulo === "Lista")!;
  assert.deepEqual([movida.id, movida.hora], [lista.id, "10:00:07"], "the list on air keeps its row");
  await dejarPasar(p, 3000);
  assert.deepEqual(await s.alAire().then((a) => [a.filaActual, a.pista?.inicio]), [lista.id, aire.pista!.inicio]);

  await hastaLaMezcla(p, aire);
  await hastaLaMezcla(p, await sonando(s, "l4"));
  await sonando(s, "l5");
  await dejarPasar(p, 2000);
  assert.deepEqual(await s.historial(), LISTA);
  assert.deepEqual(s.e.errores, []);
});

test("un elemento de 4 min metido antes de la canción que suena: sigue siendo la misma fila y suena una sola vez", async (t) => {
  const s = corrida;
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.dia([s.cancion("10:00:00", "uno"), s.cancion("10:02:00", "dos")]);
  const p = await s.alAireDesde("10:00:00");
  const aire = await sonando(s, "uno");
  const [sonaba] = await s.pauta();
  await p.clock.fastForward(30000);

  const nueva = await s.dia([s.cancion("10:00:00", "largo", 240), s.cancion("10:04:00", "uno"), s.cancion("10:07:00", "dos")]);
  const movida = nueva.find((f) => f.titulo === "uno")!;
  assert.deepEqual([movida.id, movida.hora], [sonaba.id, "10:04:00"], "the song on air keeps its row");
  await dejarPasar(p, 3000);
  assert.deepEqual(await s.alAire().then((a) => [a.filaActual, a.pista?.inicio]), [sonaba.id, aire.pista!.inicio]);

  // At its mix point something else goes on (a fill, then "dos" near its time); "uno" never again.
  await hastaLaMezcla(p, aire);
  await esperarIgual(async () => (await s.alAire())?.pista?.titulo !== "uno", true);
  await p.clock.fastForward(Math.max(0, new Date(`${hoy}T10:07:05-04:00`).getTime() - (await ahoraPagina(p))));
  await esperarIgual(async () => (await s.historial()).includes("dos"), true);
  const h = await s.historial();
  assert.equal(h.filter((x) => x === "uno").length, 1, h.join(", "));
  assert.equal(h[0], "uno");
  assert.deepEqual(s.e.errores, []);
});

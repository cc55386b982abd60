// Which row of a replaced order is the airing on air. The program keeps the row's id on its own
// replacements; the page finds it by the same rule on any other path, so both agree on what plays.
import type { ItemPauta } from "./pauta.ts";
import { emparejarEnOrden, parejaMasTemprana } from "../base/emparejar.ts";
import { instanteLocal } from "../base/tiempo.ts";

/**
 * The audio a row puts on air: the same song (or file) for song rows (a cartridge, a voice or any
 * other timed item too), the same folder, or the same songs, for list rows. A block without audio
 * has none.
 */
export function mismaPieza(a: ItemPauta, b: ItemPauta): boolean {
  if (a.tipo !== b.tipo) return false;
  if (a.tipo === "lista") {
    if (a.lista_carpeta || b.lista_carpeta) return a.lista_carpeta === b.lista_carpeta;
    return a.lista_cancion_ids.length === b.lista_cancion_ids.length && a.lista_cancion_ids.every((id, i) => id === b.lista_cancion_ids[i]);
  }
  if (a.tipo !== "cancion") return false;
  if (a.cancion_id !== null || b.cancion_id !== null) return a.cancion_id === b.cancion_id;
  return !!a.ruta && a.ruta === b.ruta;
}

/** How far an edit before it may move the row on air, either way, and still leave it the same airing. */
export const VENTANA_MISMA_EMISION = 60 * 60;

/**
 * The row among `nuevas` (an order of the date `fechaNuevas`) that is the airing of `alAire`, a row
 * of `viejas` (the order it played in, of the date `fechaViejas`). The rows of its audio in the two
 * orders are paired in time order, on the real timeline (date and time of day), each pair at most
 * an hour apart: of the pairings that pair the most, the ones that move them least. `alAire` is the
 * new row paired with it, the earliest such when those pairings differ (a tie keeps it on air
 * rather than give its copy to another row); none when no such pairing pairs it. So two copies of
 * one song are never taken for each other, and a row of the next day is never tonight's row at the
 * same time of day.
 */
export function filaQueSigue(viejas: readonly ItemPauta[], fechaViejas: string, alAire: ItemPauta, nuevas: readonly ItemPauta[], fechaNuevas: string): number | null {
  const instantes = (filas: readonly ItemPauta[], fecha: string) =>
    filas
      .map((f, i) => ({ f, i, t: instanteLocal(fecha, f.hora) / 1000 }))
      .filter((x) => mismaPieza(x.f, alAire) && Number.isFinite(x.t))
      .sort((a, b) => a.t - b.t || a.f.id - b.f.id);
  const antes = instantes(viejas.some((f) => f.id === alAire.id) ? viejas : [...viejas, alAire], fechaViejas);
  const despues = instantes(nuevas, fechaNuevas);
  const k = antes.findIndex((x) => x.f.id === alAire.id);
  if (k < 0) return null;
  const j = parejaMasTemprana(
    antes.length,
    despues.length,
    (i, j) => Math.abs(antes[i].t - despues[j].t) <= VENTANA_MISMA_EMISION,
    (i, j) => Math.abs(antes[i].t - despues[j].t),
    k,
  );
  return j >= 0 ? despues[j].i : null;
}

/** The audio of a row as one key; none for a block without audio. */
function clavePieza(f: ItemPauta): string | null {
  if (f.tipo === "lista") return f.lista_carpeta ? `d:${f.lista_carpeta}` : `l:${f.lista_cancion_ids.join(",")}`;
  if (f.tipo !== "cancion") return null;
  if (f.cancion_id !== null) return `c:${f.cancion_id}`;
  return f.ruta ? `r:${f.ruta}` : null;
}

/**
 * Which row of a replaced order each row of the order before it became, when the replacement gave
 * it another id: the rows of each audio in the two orders (both of today) paired in time order,
 * each pair at most an hour apart, the pairing that pairs the most and moves them least. A row
 * whose id the new order keeps is itself. Answers old id → new id.
 */
export function filasQueSiguen(viejas: readonly ItemPauta[], nuevas: readonly ItemPauta[], fecha: string): Map<number, number> {
  const r = new Map<number, number>();
  const ids = new Set(nuevas.map((f) => f.id));
  const viejasIds = new Set(viejas.map((f) => f.id));
  const grupos = new Map<string, { antes: { f: ItemPauta; t: number }[]; despues: { f: ItemPauta; t: number }[] }>();
  const poner = (f: ItemPauta, lado: "antes" | "despues") => {
    const c = clavePieza(f);
    const t = instanteLocal(fecha, f.hora) / 1000;
    if (c === null || !Number.isFinite(t)) return;
    let g = grupos.get(c);
    if (!g) grupos.set(c, (g = { antes: [], despues: [] }));
    g[lado].push({ f, t });
  };
  for (const f of viejas) if (!ids.has(f.id)) poner(f, "antes");
  for (const f of nuevas) if (!viejasIds.has(f.id)) poner(f, "despues");
  for (const g of grupos.values()) {
    if (g.antes.length === 0 || g.despues.length === 0) continue;
    const orden = (a: { f: ItemPauta; t: number }, b: { f: ItemPauta; t: number }) => a.t - b.t || a.f.id - b.f.id;
    g.antes.sort(orden);
    g.despues.sort(orden);
    const pares = emparejarEnOrden(
      g.antes.length,
      g.despues.length,
      (i, j) => Math.abs(g.antes[i].t - g.despues[j].t) <= VENTANA_MISMA_EMISION,
      (i, j) => Math.abs(g.antes[i].t - g.despues[j].t),
    );
    pares.forEach((j, i) => {
      if (j >= 0) r.set(g.antes[i].f.id, g.despues[j].f.id);
    });
  }
  return r;
}

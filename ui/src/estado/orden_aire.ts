// Where the air stands in today's order, derived from the play history and the row on air: which
// rows aired, which were passed over, which one comes next. The engine decides by it and the
// screens show it, so what the list says is what the air does.
import type { ItemPauta } from "./pauta.ts";
import { aSegundos, instanteLocal } from "../base/tiempo.ts";

/** A row's place on the real timeline: the date it airs on, its time of day, its id. */
export interface Lugar {
  fecha: string;
  hora: string;
  id: number;
}

export function compararLugar(a: Lugar, b: Lugar): number {
  if (a.fecha !== b.fecha) return a.fecha < b.fecha ? -1 : 1;
  if (a.hora !== b.hora) return a.hora < b.hora ? -1 : 1;
  return a.id - b.id;
}

/** What the engine holds of the order: the row on air, the date it airs on, the rows put before it. */
export interface AireEnOrden {
  filaActual: number | null;
  /** The row on air as last seen, for when a replacement of the order took it out while it plays. */
  filaEnAire: ItemPauta | null;
  fechaFila: string | null;
  /** Rows an edit put before the row on air without their having aired: they play next. */
  pendientes: readonly number[];
  /** The furthest place in the order the air has reached today, wherever an edit moved its row since. */
  masLejos?: Lugar | null;
}

/** The row on air: in the order, or as last seen while the order no longer holds it. */
export function filaEnAireDe(filas: readonly ItemPauta[], a: AireEnOrden): ItemPauta | null {
  if (a.filaActual === null) return null;
  return filas.find((f) => f.id === a.filaActual) ?? (a.filaEnAire?.id === a.filaActual ? a.filaEnAire : null);
}

/** Where the row on air stands on the real timeline. */
export function lugarEnAire(filas: readonly ItemPauta[], a: AireEnOrden, hoy: string): Lugar | null {
  const f = filaEnAireDe(filas, a);
  return f ? { fecha: a.fechaFila ?? hoy, hora: f.hora, id: f.id } : null;
}

/** Whether the row of today's order is the row on air itself (and not the same row of another day's airing). */
const esLaDelAire = (f: ItemPauta, a: AireEnOrden, hoy: string) => f.id === a.filaActual && (a.fechaFila ?? hoy) === hoy;

/**
 * How far the air has gone through the order: the latest of the row on air, the furthest place it
 * reached, and the last row of today's order that the history holds. Rows before it that never
 * aired were passed over.
 */
export function frontera(filas: readonly ItemPauta[], hoy: string, emitidas: ReadonlyMap<number, number>, a: AireEnOrden): Lugar | null {
  let f = lugarEnAire(filas, a, hoy);
  if (a.masLejos && (!f || compararLugar(a.masLejos, f) > 0)) f = a.masLejos;
  for (let i = filas.length - 1; i >= 0; i--)
    if (emitidas.has(filas[i].id)) {
      const l = { fecha: hoy, hora: filas[i].hora, id: filas[i].id };
      if (!f || compararLugar(l, f) > 0) f = l;
      break;
    }
  return f;
}

export interface Proxima {
  fila: ItemPauta;
  /** Put before the row on air by an edit: it plays now, whatever its time. */
  pendiente: boolean;
}

/**
 * The row the air goes on with: a row put before the row on air first, in order (unless
 * `conPendientes` is false); else the first row after the frontier that has not aired. None when
 * the order holds neither.
 */
export function proximaFila(filas: readonly ItemPauta[], hoy: string, emitidas: ReadonlyMap<number, number>, a: AireEnOrden, conPendientes = true): Proxima | null {
  if (conPendientes && a.pendientes.length > 0) {
    const p = new Set(a.pendientes);
    const f = filas.find((x) => p.has(x.id) && !emitidas.has(x.id) && !esLaDelAire(x, a, hoy));
    if (f) return { fila: f, pendiente: true };
  }
  const fr = frontera(filas, hoy, emitidas, a);
  for (const f of filas) {
    if (emitidas.has(f.id) || esLaDelAire(f, a, hoy)) continue;
    if (fr && compararLugar({ fecha: hoy, hora: f.hora, id: f.id }, fr) <= 0) continue;
    return { fila: f, pendiente: false };
  }
  return null;
}

export type EstadoEnOrden = "aire" | "emitida" | "pendiente" | "pasada" | "futura";

/**
 * Each row's state: on air, aired (the history holds it), put before the row on air and waiting,
 * passed over (behind the frontier, or, with nothing aired or on air, over by its time and length),
 * or still to come.
 */
export function estadosEnOrden(filas: readonly ItemPauta[], hoy: string, emitidas: ReadonlyMap<number, number>, a: AireEnOrden, ahora: number): EstadoEnOrden[] {
  const fr = frontera(filas, hoy, emitidas, a);
  const p = new Set(a.pendientes);
  return filas.map((f) => {
    if (esLaDelAire(f, a, hoy)) return "aire";
    if (emitidas.has(f.id)) return "emitida";
    if (p.has(f.id)) return "pendiente";
    if (fr) return compararLugar({ fecha: hoy, hora: f.hora, id: f.id }, fr) < 0 ? "pasada" : "futura";
    const largo = typeof f.duracion === "number" && Number.isFinite(f.duracion) ? f.duracion : 0;
    return aSegundos(f.hora) + largo <= ahora ? "pasada" : "futura";
  });
}

/**
 * Rows that a change of the order put behind the air's frontier without their having aired: a row
 * that was past the frontier before the change (`previaDe` gives a row as it was, under its id or
 * the one a replacement took from it), or a new one planned no earlier than a moment (`margenMs`)
 * before the row on air was due or started, whichever came first: on a day running late a row
 * added just before the row on air's time still plays. Older new rows (a day put on air with its
 * past hours) were passed over, as were rows already behind.
 */
export function puestasAntes(
  previaDe: (f: ItemPauta) => ItemPauta | undefined,
  despues: readonly ItemPauta[],
  hoy: string,
  emitidas: ReadonlyMap<number, number>,
  a: AireEnOrden,
  fronteraAntes: Lugar | null,
  fronteraDespues: Lugar | null,
  inicioAire: number | null,
  margenMs: number,
): number[] {
  if (!fronteraDespues || a.filaActual === null) return [];
  const enAire = lugarEnAire(despues, a, hoy);
  const desde = Math.min(inicioAire ?? Infinity, enAire ? instanteLocal(enAire.fecha, enAire.hora) : Infinity) - margenMs;
  const r: number[] = [];
  for (const f of despues) {
    if (esLaDelAire(f, a, hoy) || emitidas.has(f.id)) continue;
    if (compararLugar({ fecha: hoy, hora: f.hora, id: f.id }, fronteraDespues) >= 0) continue;
    const previa = previaDe(f);
    if (previa) {
      if (fronteraAntes && compararLugar({ fecha: hoy, hora: previa.hora, id: previa.id }, fronteraAntes) > 0) r.push(f.id);
    } else if (inicioAire !== null && instanteLocal(hoy, f.hora) >= desde) r.push(f.id);
  }
  return r;
}

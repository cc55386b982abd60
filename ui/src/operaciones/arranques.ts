// Starts of files on air that the engine has not settled yet, and what a play command carries of
// its play. The program writes the play record itself when its engine starts sounding the track,
// with the row it airs (a file that does not open is never recorded): so a reload, a closed or a
// crashed page at any instant neither loses a play nor holds one to send later. The engine's
// failure event for a start can arrive before the start's own answer, so each start is remembered
// by its path for 2 s after it was accepted: a failure event for that path within that time is that
// start's failure (whenever it came), and the page moves on from it.
import { anotarFallo } from "../estado/aviso.ts";
import { refrescarEmisiones } from "../estado/emisiones.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { desfaseZona, fechaLocal, horaLocal } from "../base/tiempo.ts";

export const ESPERA_REGISTRO_MS = 2000;

export type Canal = "cancion" | "cartucho";

export interface DatosEmision {
  titulo: string;
  artista: string;
  categoria: string;
  tipo: "cancion" | "manual";
  origen: "automatico" | "manual" | "aleatorio" | "botonera" | "pisador" | "sweeper" | "hora";
  cancion_id: number | null;
  duracion: number | null;
  /** The row of today's order this airs, if it airs one. */
  fila_id?: number | null;
  /** A fill the engine chose: it airs no row, and gives way to a row that comes due. */
  relleno?: boolean;
}

/** The fields of a play's record the page gives, as the program stores them. */
function campos(d: DatosEmision) {
  return {
    titulo: d.titulo,
    artista: d.artista,
    categoria: d.categoria,
    tipo: d.tipo,
    origen: d.origen,
    cancion_id: d.cancion_id,
    duracion: d.duracion,
    ...(d.relleno ? { relleno: true } : {}),
  };
}

export function entradaHistorial(d: DatosEmision, ms: number) {
  return { usuario: "Admin", fecha: fechaLocal(ms), hora: horaLocal(ms), timestamp: ms, ...campos(d), fila_id: d.fila_id ?? null };
}

/**
 * What a play command carries of its play: the row it airs, the fields of its record, and the
 * page's clock and offset, so the record the program writes at the start lies on the page's
 * timeline. With `salida`, the mix point the page will move on at (the decks keep it for a page
 * that takes over).
 */
export function conEmision(d: DatosEmision, salida?: number): Record<string, unknown> {
  const ms = reloj().ahora();
  return {
    fila_id: d.fila_id ?? null,
    registro: campos(d),
    reloj_ms: Math.round(ms),
    desfase_min: desfaseZona(new Date(ms)),
    ...(salida !== undefined && Number.isFinite(salida) ? { salida } : {}),
  };
}

/**
 * Sends one play record now, for the given moment, then reads what aired again: for what the
 * engine does not play (a block played live, a relay), whose record nobody else writes. A failure
 * only reaches the console.
 */
export function registrarEmision(d: DatosEmision, ms = reloj().ahora()): void {
  invocar("registrar_historial", { entrada: entradaHistorial(d, ms) }).then(
    () => void refrescarEmisiones(),
    (e) => anotarFallo("Historial", e),
  );
}

export interface Arranque {
  readonly ruta: string;
  readonly canal: Canal;
  readonly enviado: number;
  fallido: boolean;
  aceptado: boolean;
  alFallar: (() => void) | null;
}

const enVuelo: Arranque[] = [];

/** Remember a start before its command is sent. */
export function nuevoArranque(ruta: string, canal: Canal): Arranque {
  const a: Arranque = { ruta, canal, enviado: reloj().ahora(), fallido: false, aceptado: false, alFallar: null };
  enVuelo.push(a);
  return a;
}

function olvidar(a: Arranque): void {
  const i = enVuelo.indexOf(a);
  if (i >= 0) enVuelo.splice(i, 1);
}

/** The start command was refused: nothing to wait for. */
export function abandonarArranque(a: Arranque): void {
  olvidar(a);
}

/**
 * The start command was accepted. Answers false when the engine already reported this start's
 * failure (the caller then treats it as failed). Otherwise `alFallar` runs if the failure comes
 * within the next 2 s. The record is the program's to write, never this page's.
 */
export function aceptarArranque(a: Arranque, alFallar: () => void): boolean {
  if (a.fallido) {
    olvidar(a);
    return false;
  }
  a.aceptado = true;
  a.alFallar = alFallar;
  reloj().despues(ESPERA_REGISTRO_MS, () => olvidar(a));
  return true;
}

/** A failure event: marks the newest unsettled start of that path; false when none matched. */
export function falloDeArranque(canal: Canal, ruta: string): boolean {
  for (let i = enVuelo.length - 1; i >= 0; i--) {
    const a = enVuelo[i];
    if (a.canal !== canal || a.ruta !== ruta || a.fallido) continue;
    a.fallido = true;
    if (a.aceptado) {
      olvidar(a);
      a.alFallar?.();
    }
    return true;
  }
  return false;
}

/** For tests: forget every unsettled start. */
export function olvidarArranques(): void {
  enVuelo.length = 0;
}

// Starts of files on air that the engine has not settled yet. The engine's failure event for a
// start can arrive before the start's own answer, and the play record of a file that never opened
// must not count as aired: so each start is remembered by its path for 2 s after it was accepted;
// a failure event for that path within that time is that start's failure (whenever it came), and
// the record is sent only when the 2 s pass without one, with the start's own date and time.
import { anotarFallo } from "../estado/aviso.ts";
import { refrescarEmisiones } from "../estado/emisiones.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { fechaLocal, horaLocal } from "../base/tiempo.ts";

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
}

export function entradaHistorial(d: DatosEmision, ms: number) {
  return {
    usuario: "Admin",
    fecha: fechaLocal(ms),
    hora: horaLocal(ms),
    timestamp: ms,
    titulo: d.titulo,
    artista: d.artista,
    categoria: d.categoria,
    tipo: d.tipo,
    origen: d.origen,
    cancion_id: d.cancion_id,
    duracion: d.duracion,
    fila_id: d.fila_id ?? null,
  };
}

/**
 * Sends one play record now, for the given moment, then reads what aired again: the history is
 * what says a row aired. A failure only reaches the console.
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
  registro: DatosEmision | null;
}

const enVuelo: Arranque[] = [];

/** Remember a start before its command is sent. */
export function nuevoArranque(ruta: string, canal: Canal): Arranque {
  const a: Arranque = { ruta, canal, enviado: reloj().ahora(), fallido: false, aceptado: false, alFallar: null, registro: null };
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
 * failure (the caller then treats it as failed). Otherwise the record is held 2 s and `alFallar`
 * runs if the failure comes within them.
 */
export function aceptarArranque(a: Arranque, registro: DatosEmision | null, alFallar: () => void): boolean {
  if (a.fallido) {
    olvidar(a);
    return false;
  }
  a.aceptado = true;
  a.registro = registro;
  a.alFallar = alFallar;
  reloj().despues(ESPERA_REGISTRO_MS, () => {
    olvidar(a);
    if (!a.fallido && a.registro) registrarEmision(a.registro, a.enviado);
  });
  return true;
}

/** A failure event: marks the newest unsettled start of that path; false when none matched. */
export function falloDeArranque(canal: Canal, ruta: string): boolean {
  for (let i = enVuelo.length - 1; i >= 0; i--) {
    const a = enVuelo[i];
    if (a.canal !== canal || a.ruta !== ruta || a.fallido) continue;
    a.fallido = true;
    a.registro = null;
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

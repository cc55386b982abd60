// What the on-air parts of the page share: the play-out mode, the cross-fade setting, the notes
// line and the silence alarm, and the seams the relay code uses (its phase, and the hooks the Stop
// button, a mode change and a start by hand run).
import { signal } from "@preact/signals";
import { MICROFONO_APAGADO, type MicrofonoPrograma, type SalidaAudio } from "../base/estado_audio.ts";
import { escribir, leer } from "../puente/almacen.ts";
import { reloj } from "../base/reloj.ts";

export type Modo = "manual" | "automatico";
export const modoAlAire = signal<Modo>("manual");

/** Seconds of cross-fade between songs; 0 means none. Not stored: 3 at every page load. */
export const fundidoCanciones = signal(3);
let fundidoRecordado = 3;
export function alternarFundido(): void {
  if (fundidoCanciones.peek() > 0) {
    fundidoRecordado = fundidoCanciones.peek();
    fundidoCanciones.value = 0;
  } else fundidoCanciones.value = fundidoRecordado > 0 ? fundidoRecordado : 3;
}

/** Relay phase, set by the relay code: while not "", the automatic tick does nothing. */
export type FaseRelevo = "" | "entrando" | "al_aire" | "saliendo";
export const faseRelevo = signal<FaseRelevo>("");
export const nombreRelevo = signal("");

/** Set while a test file holds the air in "automatico": the automatic tick waits for it to end. */
export const pruebaEnAire = signal(false);

// Leaving "automatico" stops the engine; the engine registers how. Kept as hooks so that this
// module does not depend on the players.
type AlCambiarModo = (de: Modo, a: Modo) => void;
const alCambiar = new Set<AlCambiarModo>();
export function alCambiarModo(fn: AlCambiarModo): () => void {
  alCambiar.add(fn);
  return () => void alCambiar.delete(fn);
}

/** The mode survives a reload of the same page within one run of the program (never a restart). */
export const CLAVE_MODO = "orquil_modo_al_aire";

export function fijarModo(m: Modo): void {
  const de = modoAlAire.peek();
  if (de === m) return;
  modoAlAire.value = m;
  escribir("sesion", CLAVE_MODO, m === "automatico" ? m : null);
  for (const fn of [...alCambiar]) fn(de, m);
}

export const modoGuardado = (): Modo | null => (leer("sesion", CLAVE_MODO) === "automatico" ? "automatico" : null);

// "⏹" first runs what others registered (a relay on air ends without its exit audio).
const alParar = new Set<() => void>();
export function alPulsarParar(fn: () => void): () => void {
  alParar.add(fn);
  return () => void alParar.delete(fn);
}
export function pulsarParar(): void {
  for (const fn of alParar) fn();
}

// Whatever the operator puts on air by hand (a song, a list, a test file) cuts what holds the air,
// as the question before it says: the relay code registers how a relay gives way. Every such start
// calls `tomarAireAMano` once it is sure to start, before its own command.
const alTomar = new Set<() => void>();
export function alTomarAireAMano(fn: () => void): () => void {
  alTomar.add(fn);
  return () => void alTomar.delete(fn);
}
export function tomarAireAMano(): void {
  for (const fn of [...alTomar]) fn();
}

// Notes line: an ordinary note goes after 6 s; a critical one stays until "Descartar".
export const nota = signal<{ texto: string; critica: boolean } | null>(null);
let quitarNota: (() => void) | null = null;
const alDescartar = new Set<() => void>();

export function mostrarNota(texto: string, critica = false): void {
  quitarNota?.();
  quitarNota = null;
  nota.value = { texto, critica };
  if (!critica) quitarNota = reloj().despues(6000, () => (nota.value = null));
}

/** A critical note becomes ordinary (it then goes after 6 s). */
export function suavizarNota(): void {
  const n = nota.peek();
  if (n?.critica) mostrarNota(n.texto, false);
}

export function descartarNota(): void {
  quitarNota?.();
  quitarNota = null;
  nota.value = null;
  for (const fn of alDescartar) fn();
}

export function alDescartarNota(fn: () => void): () => void {
  alDescartar.add(fn);
  return () => void alDescartar.delete(fn);
}

export const nombreArchivo = (ruta: string) => ruta.split(/[\\/]/).pop() ?? ruta;

// Whether the program plays on its null output because no sound server can be reached: the air is
// heard nowhere until the server comes (the program then moves to the chosen card by itself).
export const sinServidorSonido = signal(false);

// Where the program's air is (null until it has said), and what its microphone is doing: as the
// program says, on every page, controlling or not.
export const salidaAudio = signal<SalidaAudio | null>(null);
export const microfonoPrograma = signal<MicrofonoPrograma>(MICROFONO_APAGADO);

// The silence alarm of the transmission, with its beep every 2 s.
export const silencio = signal<{ activo: boolean; segundos: number }>({ activo: false, segundos: 0 });
let pararPitido: (() => void) | null = null;

function pitar(): void {
  try {
    const Ctx = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
    if (!Ctx) return;
    const ctx = new Ctx();
    const osc = ctx.createOscillator();
    const gan = ctx.createGain();
    osc.type = "sine";
    osc.frequency.value = 880;
    gan.gain.value = 0.15;
    osc.connect(gan).connect(ctx.destination);
    osc.start();
    osc.stop(ctx.currentTime + 0.25);
    osc.onended = () => void ctx.close();
  } catch {
    /* no sound output for the page: the red band still shows */
  }
}

export function silencioDetectado(segundos: unknown): void {
  silencio.value = { activo: true, segundos: typeof segundos === "number" ? segundos : 0 };
  if (!pararPitido) {
    pitar();
    pararPitido = reloj().cada(2000, pitar);
  }
}

export function silencioResuelto(): void {
  silencio.value = { activo: false, segundos: 0 };
  pararPitido?.();
  pararPitido = null;
}

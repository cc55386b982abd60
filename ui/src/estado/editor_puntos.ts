// The song editor's points: where a song starts, where the singing starts, where the next one
// comes in and where it ends, plus its fixed voice-over. Time maps linearly onto the drawing's width.
import { puntosDeCancion } from "./cancion.ts";
import type { CancionMusica } from "./musica.ts";
import { dos } from "../base/tiempo.ts";

export type Marca = "ini" | "intro" | "mix" | "fin";

export interface PuntosEditor {
  ini: number;
  intro: number | null;
  mix: number | null;
  fin: number;
  pisadorId: number | null;
  pisadorSeg: number;
  pisadorNivel: number;
}

export const COLORES_MARCA: Record<Marca, string> = { ini: "#33d17a", intro: "#3dc8ff", mix: "#ffb648", fin: "#ff5a64" };

/** How close (in pixels) a press must land to a mark to grab it. */
export const TOLERANCIA_PX = 6;

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export function puntosIniciales(c: CancionMusica): PuntosEditor {
  const p = puntosDeCancion(c);
  const pisadorId = num(c.pisador_id);
  return {
    ini: p.ini,
    intro: num(c.intro_fin),
    mix: p.mix,
    fin: p.fin,
    pisadorId,
    pisadorSeg: num(c.pisador_seg) ?? p.ini + 2,
    pisadorNivel: num(c.pisador_nivel) ?? 0.4,
  };
}

const acotar = (t: number, min: number, max: number) => Math.min(max, Math.max(min, t));

/**
 * Moves one mark to `t` seconds: inside 0..duration, and the end at least 1 s after the start
 * (whichever of the two is moving gives way).
 */
export function moverMarca(p: PuntosEditor, cual: Marca, t: number, duracion: number): PuntosEditor {
  const d = Math.max(0, duracion);
  const v = acotar(Number.isFinite(t) ? t : 0, 0, d);
  switch (cual) {
    case "ini":
      return { ...p, ini: Math.max(0, Math.min(v, p.fin - 1)) };
    case "fin":
      return { ...p, fin: Math.min(d, Math.max(v, p.ini + 1)) };
    case "intro":
      return { ...p, intro: v };
    case "mix":
      return { ...p, mix: v };
  }
}

/** A number field's text: an emptied optional point becomes none, an emptied required one 0. */
export function marcaDesdeCampo(p: PuntosEditor, cual: Marca, textoCampo: string, duracion: number): PuntosEditor {
  const t = textoCampo.trim().replace(",", ".");
  if (t === "" && (cual === "intro" || cual === "mix")) return { ...p, [cual]: null };
  const v = t === "" ? 0 : Number(t);
  if (!Number.isFinite(v)) return p;
  return moverMarca(p, cual, v, duracion);
}

export const xDeTiempo = (t: number, duracion: number, ancho: number) => (duracion > 0 ? (t / duracion) * ancho : 0);
export const tiempoDeX = (x: number, duracion: number, ancho: number) => (ancho > 0 ? acotar((x / ancho) * duracion, 0, duracion) : 0);

/** The mark a press at `x` grabs: the nearest within the tolerance, or none. */
export function marcaCercana(p: PuntosEditor, x: number, duracion: number, ancho: number, tolerancia = TOLERANCIA_PX): Marca | null {
  let mejor: Marca | null = null;
  let distancia = Infinity;
  for (const cual of ["ini", "intro", "mix", "fin"] as Marca[]) {
    const t = p[cual];
    if (t === null) continue;
    const dx = Math.abs(xDeTiempo(t, duracion, ancho) - x);
    if (dx <= tolerancia && dx < distancia) {
      mejor = cual;
      distancia = dx;
    }
  }
  return mejor;
}

/** "▶ El final": 8 s before the mix point (or the end when there is none), never below 0. */
export const desdeElFinal = (p: PuntosEditor) => Math.max(0, (p.mix ?? p.fin) - 8);

/** "M:SS.s" */
export function mssd(seg: number | null | undefined): string {
  const s = Math.max(0, num(seg) ?? 0);
  const decimas = Math.round(s * 10);
  const m = Math.floor(decimas / 600);
  const resto = decimas - m * 600;
  return `${m}:${dos(Math.floor(resto / 10))}.${resto % 10}`;
}

export function puntosParaGuardar(p: PuntosEditor) {
  const con = p.pisadorId !== null;
  return {
    cue_in: p.ini,
    cue_out: p.fin,
    mix_out: p.mix,
    intro_fin: p.intro,
    pisador_id: p.pisadorId,
    pisador_seg: con ? p.pisadorSeg : null,
    pisador_nivel: con ? p.pisadorNivel : null,
  };
}

/** One byte 0..255 per column, from the base64 text the program stores. */
export function leerOnda(b64: unknown): Uint8Array {
  if (typeof b64 !== "string" || !b64) return new Uint8Array(0);
  try {
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return new Uint8Array(0);
  }
}

/** A bar's height out of 100. */
export const altoBarra = (b: number) => Math.max(1, (b / 255) * 96);

export const NIVELES_PISADOR = [
  { valor: 1, nombre: "No bajar la música" },
  { valor: 0.7, nombre: "Bajarla un poco (70%)" },
  { valor: 0.4, nombre: "Bajarla (40%)" },
  { valor: 0.2, nombre: "Bajarla bastante (20%)" },
  { valor: 0, nombre: "Callarla mientras suena" },
];

export const CLASES_PISADOR = new Set(["jingle", "pisador", "sweeper", "promo"]);

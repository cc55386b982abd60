// A library song as the on-air code reads it, and the arithmetic of its cue points: where it
// starts, where the next item comes in, and how long two songs overlap.
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";

export interface Cancion {
  id: number;
  ruta: string;
  titulo: string;
  artista: string;
  duracion: number | null;
  ganancia?: number | null;
  categoria_id?: number | null;
  categoria?: string | null;
  categoria_clase?: string | null;
  uso?: string | null;
  origen?: string | null; // "suelta" for songs added one by one
  cue_in?: number | null;
  cue_out?: number | null;
  mix_out?: number | null;
  vacios?: [number, number][] | null;
  pisador_id?: number | null;
  pisador_seg?: number | null;
  pisador_nivel?: number | null;
  categoria_mezcla?: number | null;
}

/** A file an import left out, and the program's reason. */
export interface ArchivoRechazado {
  ruta: string;
  archivo: string;
  motivo: string;
}

/**
 * What an import, a folder scan or a re-sync answered: its list of songs, and the files it left
 * out. The program answers the list alone when every file went in, and
 * {canciones, rechazados} beside files it left out.
 */
export function leerImportacion<T = Cancion>(v: unknown): { canciones: T[]; rechazados: ArchivoRechazado[] } {
  if (Array.isArray(v)) return { canciones: v as T[], rechazados: [] };
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  const canciones = Array.isArray(o.canciones) ? (o.canciones as T[]) : [];
  const rechazados = (Array.isArray(o.rechazados) ? o.rechazados : []).map((x) => {
    const r = x && typeof x === "object" ? (x as Record<string, unknown>) : {};
    return { ruta: String(r.ruta ?? ""), archivo: String(r.archivo ?? ""), motivo: String(r.motivo ?? "") };
  });
  return { canciones, rechazados };
}

/** "⚠ No se importaron 2 archivos: a.mp3 (why); b.mp3 (why)": the first five by name, then how many more. */
export function textoRechazados(rechazados: ArchivoRechazado[]): string {
  const n = rechazados.length;
  if (n === 0) return "";
  const nombrados = rechazados.slice(0, 5).map((r) => `${r.archivo} (${r.motivo})`);
  if (n > 5) nombrados.push(`y ${n - 5} más`);
  return `⚠ No se ${n === 1 ? "importó 1 archivo" : `importaron ${n} archivos`}: ${nombrados.join("; ")}`;
}

/** The pseudo-path of the spoken time: a file is composed each time it plays. */
export const RUTA_HORA = "orquil://hora";

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

export interface Puntos {
  ini: number;
  fin: number;
  mix: number | null;
}

export function puntosDeCancion(c: Cancion | null | undefined): Puntos {
  const d = num(c?.duracion) ?? 0;
  const cueIn = num(c?.cue_in);
  const ini = cueIn !== null && cueIn > 0 && cueIn < d ? cueIn : 0;
  const cueOut = num(c?.cue_out);
  const fin = cueOut !== null && cueOut > ini + 1 && cueOut <= d + 0.5 ? cueOut : d;
  const mixOut = num(c?.mix_out);
  const mix = mixOut !== null && mixOut > ini && mixOut <= fin ? mixOut : null;
  return { ini, fin, mix };
}

export function duracionUtil(c: Cancion | null | undefined): number {
  const p = puntosDeCancion(c);
  return Math.max(1, (p.mix ?? p.fin) - p.ini);
}

/** File second at which the next item comes in. */
export function puntoDeMezcla(c: Cancion | null | undefined, dur: number, fundido: number): number {
  if (!c) return dur > 2 * fundido ? dur - fundido : dur;
  const p = puntosDeCancion(c);
  if (p.mix !== null) return p.mix;
  return p.fin - p.ini > 2 * fundido ? p.fin - fundido : p.fin;
}

/** Seconds two songs overlap: the setting, capped by either song's category mix time. */
export function fundidoEntre(saliente: Cancion | null | undefined, entrante: Cancion | null | undefined, fundido: number): number {
  if (!(fundido > 0)) return 0;
  let f = fundido;
  for (const c of [saliente, entrante]) {
    const m = num(c?.categoria_mezcla);
    if (m !== null) f = Math.min(f, m);
  }
  return Math.max(0, f);
}

export function categoriaDeClase(clase: string | null | undefined): string {
  switch (clase) {
    case "jingle":
    case "sweeper":
    case "pisador":
      return "Jingle";
    case "comercial":
      return "Comercial";
    case "promo":
      return "Promoción";
    case "programa":
      return "Programa";
    case "otro":
      return "Otro";
    default:
      return "Música";
  }
}

export interface RutaResuelta {
  ruta: string;
  duracion: number | null;
}

/** The file to hand to the engine: the spoken time is composed now, any other path is itself. */
export async function resolverRuta(ruta: string): Promise<RutaResuelta> {
  if (!ruta.startsWith(RUTA_HORA)) return { ruta, duracion: null };
  const d = new Date(reloj().ahora());
  const r = await invocar<{ ruta?: unknown; duracion?: unknown }>("componer_hora", {
    hora: d.getHours(),
    minuto: d.getMinutes(),
    segundo: d.getSeconds(),
    vozId: null,
  });
  if (!r || typeof r.ruta !== "string") throw new Error("No se pudo componer la hora");
  return { ruta: r.ruta, duracion: num(r.duracion) };
}

// The model's arguments are outside input: every id, time, date and name it gives is read here and
// checked against the program's own data before any command runs.
import type { Cancion } from "../../estado/cancion.ts";
import { dos } from "../../base/tiempo.ts";

export type Args = Record<string, unknown>;

/** A list of ids (what is not a whole number dropped), or one id alone. */
export function leerIds(v: unknown): number[] {
  const lista = Array.isArray(v) ? v : [v];
  return lista.filter((x): x is number => typeof x === "number" && Number.isSafeInteger(x));
}

export function leerEntero(v: unknown): number | null {
  return typeof v === "number" && Number.isSafeInteger(v) ? v : null;
}

export const leerTexto = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

/** H:MM, HH:MM or HH:MM:SS within one day, as "HH:MM"; null for anything else. */
export function leerHora(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const m = /^(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(v.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const mi = Number(m[2]);
  if (h > 23 || mi > 59 || (m[3] !== undefined && Number(m[3]) > 59)) return null;
  return `${dos(h)}:${dos(mi)}`;
}

/** "AAAA-MM-DD" naming a real day of the calendar; null for anything else. */
export function leerFecha(v: unknown): string | null {
  if (typeof v !== "string") return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(v.trim());
  if (!m) return null;
  const [a, me, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const f = new Date(Date.UTC(a, me - 1, d));
  if (f.getUTCFullYear() !== a || f.getUTCMonth() !== me - 1 || f.getUTCDate() !== d) return null;
  return m[0];
}

/** The value when it is one of the allowed words, else the default. */
export function leerUno<T extends string>(v: unknown, validos: readonly T[], defecto: T): T {
  return typeof v === "string" && (validos as readonly string[]).includes(v) ? (v as T) : defecto;
}

/** The songs of those ids that the library holds, in the order given. */
export function resolverCanciones(v: unknown, buscar: (id: number) => Cancion | undefined): Cancion[] {
  const r: Cancion[] = [];
  for (const id of leerIds(v)) {
    const c = buscar(id);
    if (c) r.push(c);
  }
  return r;
}

/** Accents and case do not matter when the model searches: "cancion" finds "Canción". */
export const normalizar = (t: string) => t.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

export const entreComillas = (t: string) => `"${t}"`;

/** Up to `max` songs by title and artist, then " y {k} más". */
export function nombrarCanciones(ids: number[], buscar: (id: number) => Cancion | undefined, max = 6): string {
  const partes = ids.slice(0, max).map((id) => {
    const c = buscar(id);
    if (!c) return `canción #${id} (no existe)`;
    const artista = (c.artista ?? "").trim();
    return artista && artista !== "—" ? `${entreComillas(c.titulo)} — ${artista}` : entreComillas(c.titulo);
  });
  const resto = ids.length - max;
  return partes.join(", ") + (resto > 0 ? ` y ${resto} más` : "");
}

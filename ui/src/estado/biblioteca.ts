// The page's copy of the library: the list in the program's order, and the position of each song
// by id. Every reload replaces both at once and bumps the version, so what is derived from the
// library (fill candidates, board lists) is built once per version.
import { signal } from "@preact/signals";
import type { Cancion } from "./cancion.ts";
import { invocar } from "../puente/puente.ts";

export interface Biblioteca {
  lista: Cancion[];
  porId: Map<number, number>;
  version: number;
}

export const biblioteca = signal<Biblioteca>({ lista: [], porId: new Map(), version: 0 });

type AlReemplazar = (anterior: Biblioteca, nueva: Biblioteca) => void;
const oyentes = new Set<AlReemplazar>();

/** Runs after every replacement, before anyone renders it (the players re-map their indices here). */
export function alReemplazarBiblioteca(fn: AlReemplazar): () => void {
  oyentes.add(fn);
  return () => void oyentes.delete(fn);
}

const esCancion = (c: unknown): c is Cancion =>
  !!c && typeof c === "object" && typeof (c as Cancion).id === "number" && typeof (c as Cancion).ruta === "string";

export function fijarBiblioteca(v: unknown): Biblioteca {
  const lista = Array.isArray(v) ? v.filter(esCancion) : [];
  const porId = new Map<number, number>();
  lista.forEach((c, i) => porId.set(c.id, i));
  const anterior = biblioteca.peek();
  const nueva = { lista, porId, version: anterior.version + 1 };
  for (const fn of oyentes) fn(anterior, nueva);
  biblioteca.value = nueva;
  return nueva;
}

export function cancionPorId(id: number | null | undefined): Cancion | undefined {
  if (id === null || id === undefined) return undefined;
  const b = biblioteca.peek();
  const i = b.porId.get(id);
  return i === undefined ? undefined : b.lista[i];
}

export function indiceDe(id: number | null | undefined): number | null {
  if (id === null || id === undefined) return null;
  return biblioteca.peek().porId.get(id) ?? null;
}

/** The same song's position in the new list, by id; null when it is gone. */
export function remapear(indice: number | null, anterior: Biblioteca, nueva: Biblioteca): number | null {
  if (indice === null) return null;
  const c = anterior.lista[indice];
  return c ? nueva.porId.get(c.id) ?? null : null;
}

export async function cargarBiblioteca(): Promise<Biblioteca> {
  return fijarBiblioteca(await invocar("obtener_biblioteca"));
}

// The page's copy of today's running order, in the program's order (hora, then id). Every command
// that edits it answers the whole new running order, and that answer replaces the copy here: the
// one place where it changes.
import { signal } from "@preact/signals";
import { invocar } from "../puente/puente.ts";

export interface ItemPauta {
  id: number;
  hora: string;
  titulo: string;
  artista: string;
  categoria: string;
  tipo: string; // "cancion" | "lista" | "manual"
  ruta: string | null;
  cancion_id: number | null;
  duracion: number | null;
  lista_carpeta: string | null;
  lista_cancion_ids: number[];
  modo_transicion: string; // "esperar_fin" | "corte"
}

export const pauta = signal<ItemPauta[]>([]);

type AlReemplazar = (anterior: readonly ItemPauta[], nueva: readonly ItemPauta[]) => void;
const oyentes = new Set<AlReemplazar>();

/** Runs at every replacement of the copy, before anyone reads the new one. */
export function alReemplazarPauta(fn: AlReemplazar): () => void {
  oyentes.add(fn);
  return () => void oyentes.delete(fn);
}

const esFila = (f: unknown): f is ItemPauta =>
  !!f && typeof f === "object" && typeof (f as ItemPauta).id === "number" && typeof (f as ItemPauta).hora === "string";

/** Replaces the copy with a command's answer; an answer that is not a running order is refused. */
export function fijarPauta(v: unknown): ItemPauta[] {
  if (!Array.isArray(v)) throw new Error("Respuesta no válida del programa (pauta)");
  const filas = v.filter(esFila).map((f) => ({ ...f, lista_cancion_ids: Array.isArray(f.lista_cancion_ids) ? f.lista_cancion_ids : [] }));
  const anterior = pauta.peek();
  for (const fn of oyentes) fn(anterior, filas);
  pauta.value = filas;
  return filas;
}

export async function cargarPauta(): Promise<ItemPauta[]> {
  return fijarPauta(await invocar("obtener_pauta"));
}

/** Calls a command that answers the running order and puts its answer in place. */
export async function cambiarPauta(nombre: string, args: Record<string, unknown>): Promise<ItemPauta[]> {
  return fijarPauta(await invocar(nombre, args));
}

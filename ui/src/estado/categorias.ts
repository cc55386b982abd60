// The page's copy of the categories, replaced whole by every command that answers the list.
import { signal } from "@preact/signals";
import type { Categoria } from "./musica.ts";
import { invocar } from "../puente/puente.ts";

export const categorias = signal<Categoria[]>([]);

const esCategoria = (c: unknown): c is Categoria =>
  !!c && typeof c === "object" && typeof (c as Categoria).id === "number" && typeof (c as Categoria).nombre === "string";

export function fijarCategorias(v: unknown): Categoria[] {
  const lista = Array.isArray(v) ? v.filter(esCategoria) : [];
  categorias.value = lista;
  return lista;
}

export async function cargarCategorias(): Promise<Categoria[]> {
  return fijarCategorias(await invocar("obtener_categorias"));
}

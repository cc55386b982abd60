// What the one-item choice of the planning and sales editors offers from a large library.
import type { Cancion } from "./cancion.ts";
import { claveTexto } from "../base/textos.ts";

export const MAX_OPCIONES = 300;

/** The items to offer: those matching the search (all when it is empty), at most `max`, plus the chosen one. */
export function opcionesVisibles(canciones: Cancion[], claves: string[], busqueda: string, elegida: number | null, max = MAX_OPCIONES): Cancion[] {
  const q = claveTexto(busqueda.trim());
  const r: Cancion[] = [];
  for (let i = 0; i < canciones.length && r.length < max; i++) if (!q || claves[i].includes(q)) r.push(canciones[i]);
  if (elegida !== null && !r.some((c) => c.id === elegida)) {
    const c = canciones.find((x) => x.id === elegida);
    if (c) r.unshift(c);
  }
  return r;
}

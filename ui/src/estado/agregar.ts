// What the "Agregar" dialog derives from the library, built once per library version: songs
// grouped by their folder, the songs added one by one, and the lowercase keys its search runs on.
import type { Biblioteca } from "./biblioteca.ts";
import { categoriaDeClase, type Cancion } from "./cancion.ts";

export interface Carpeta {
  ruta: string;
  canciones: Cancion[];
  duracion: number;
}

export const carpetaDe = (ruta: string) => {
  const i = Math.max(ruta.lastIndexOf("/"), ruta.lastIndexOf("\\"));
  return i > 0 ? ruta.slice(0, i) : ruta;
};

interface Indice {
  version: number;
  carpetas: Carpeta[];
  sueltas: Cancion[];
  claves: Map<number, string>;
}
const orden = new Intl.Collator("es");
let indice: Indice = { version: -1, carpetas: [], sueltas: [], claves: new Map() };

export function indiceBiblioteca(b: Biblioteca): Indice {
  if (indice.version === b.version) return indice;
  const porCarpeta = new Map<string, Cancion[]>();
  const sueltas: Cancion[] = [];
  const claves = new Map<number, string>();
  for (const c of b.lista) {
    claves.set(c.id, `${c.titulo}\n${c.artista}`.toLocaleLowerCase());
    if (c.origen === "suelta") {
      sueltas.push(c);
      continue;
    }
    const k = carpetaDe(c.ruta);
    let l = porCarpeta.get(k);
    if (!l) porCarpeta.set(k, (l = []));
    l.push(c);
  }
  const carpetas = [...porCarpeta.entries()]
    .map(([ruta, canciones]) => ({
      ruta,
      canciones: canciones.sort((x, y) => (x.ruta < y.ruta ? -1 : x.ruta > y.ruta ? 1 : 0)),
      duracion: canciones.reduce((a, c) => a + (c.duracion ?? 0), 0),
    }))
    .sort((x, y) => orden.compare(nombreCarpeta(x.ruta), nombreCarpeta(y.ruta)) || (x.ruta < y.ruta ? -1 : 1));
  indice = { version: b.version, carpetas, sueltas, claves };
  return indice;
}

export const nombreCarpeta = (ruta: string) => ruta.split(/[\\/]/).filter(Boolean).pop() ?? ruta;

/** Songs whose title or artist holds the text (case-insensitive), on the memoised keys. */
export function buscar(b: Biblioteca, canciones: Cancion[], texto: string): Cancion[] {
  const q = texto.trim().toLocaleLowerCase();
  if (!q) return canciones;
  const claves = indiceBiblioteca(b).claves;
  return canciones.filter((c) => (claves.get(c.id) ?? "").includes(q));
}

/** The row category of each song: its class's for "Automático", else the chosen one. */
export const categoriaPara = (c: Cancion, tipo: string) => (tipo === "auto" ? categoriaDeClase(c.categoria_clase) : tipo);

export const MAX_LISTADAS = 300;

// Station elements inside a saved playlist: the pool of elements by type, and where they go
// (one every N songs, spread evenly with a limit, or where the AI said), marked AUTO so they can
// be taken out again.
import { categoriaDeClase, RUTA_HORA, type Cancion } from "./cancion.ts";
import type { ItemLista } from "./listas.ts";

export type TipoElemento = "pisadores" | "Jingle" | "Promoción" | "Comercial" | "hora";
export const TIPOS_ELEMENTO: { id: TipoElemento; texto: string; categoria: string }[] = [
  { id: "pisadores", texto: "🎙 Pisadores", categoria: "Jingle" },
  { id: "Jingle", texto: "🔔 Jingles", categoria: "Jingle" },
  { id: "Promoción", texto: "📣 Promociones", categoria: "Promoción" },
  { id: "Comercial", texto: "📢 Comerciales", categoria: "Comercial" },
  { id: "hora", texto: "🕐 La hora", categoria: "Jingle" },
];

export type ModoElementos = "manual" | "automatico" | "inteligente" | "ia";
export interface AjustesElementos {
  tipos: TipoElemento[];
  modo: ModoElementos;
  cada: number; // N of the automatic mode
  limite: number; // K of the intelligent mode
  despuesComerciales: boolean;
  alPrincipio: boolean;
  alFinal: boolean;
  orden: "azar" | "fila";
  instruccion: string;
  elegido: number | null;
}
export const AJUSTES_ELEMENTOS: AjustesElementos = {
  tipos: ["pisadores", "Jingle"],
  modo: "inteligente",
  cada: 3,
  limite: 4,
  despuesComerciales: true,
  alPrincipio: true,
  alFinal: false,
  orden: "azar",
  instruccion: "",
  elegido: null,
};

export interface Elemento {
  cancion: Cancion;
  categoria: string;
}

/** Every element of each type, each song once, types in their fixed order. */
export function poolPorTipo(lista: Cancion[], pisadores: Cancion[]): Map<TipoElemento, Elemento[]> {
  const idsPisadores = new Set(pisadores.map((c) => c.id));
  const r = new Map<TipoElemento, Elemento[]>();
  for (const t of TIPOS_ELEMENTO) {
    let canciones: Cancion[];
    if (t.id === "pisadores") canciones = pisadores;
    else if (t.id === "hora") canciones = lista.filter((c) => c.ruta === RUTA_HORA);
    else canciones = lista.filter((c) => c.uso !== "bloqueada" && c.ruta !== RUTA_HORA && !idsPisadores.has(c.id) && categoriaDeClase(c.categoria_clase) === t.id);
    r.set(
      t.id,
      canciones.map((c) => ({ cancion: c, categoria: t.categoria })),
    );
  }
  return r;
}

export function pool(porTipo: Map<TipoElemento, Elemento[]>, tipos: TipoElemento[]): Elemento[] {
  const vistos = new Set<number>();
  const r: Elemento[] = [];
  for (const t of TIPOS_ELEMENTO)
    if (tipos.includes(t.id))
      for (const e of porTipo.get(t.id) ?? [])
        if (!vistos.has(e.cancion.id)) {
          vistos.add(e.cancion.id);
          r.push(e);
        }
  return r;
}

const ESTACION = new Set(["Jingle", "Comercial", "Promoción", "Programa"]);
const esEstacion = (i: ItemLista) => ESTACION.has(i.categoria);

/** The spacing: N for automatic; for intelligent, m songs spread evenly with at most K in a row. */
export function espaciado(items: ItemLista[], a: Pick<AjustesElementos, "modo" | "cada" | "limite">): number {
  if (a.modo === "automatico") return Math.max(1, a.cada);
  const m = items.filter((i) => !esEstacion(i)).length;
  return Math.max(2, Math.round(m / Math.max(1, Math.ceil(m / Math.max(1, a.limite)))));
}

/** Picks elements: the one the AI named when it is in the pool, else in turn or at random (never the last one twice). */
export function selector(elementos: Elemento[], orden: "azar" | "fila", azar: () => number = Math.random) {
  let turno = 0;
  let ultimo: number | null = null;
  return (nombrado?: number | null): Elemento => {
    let e = nombrado !== undefined && nombrado !== null ? elementos.find((x) => x.cancion.id === nombrado) : undefined;
    if (!e) {
      if (orden === "fila") e = elementos[turno++ % elementos.length];
      else {
        const otros = elementos.length > 1 ? elementos.filter((x) => x.cancion.id !== ultimo) : elementos;
        e = otros[Math.min(otros.length - 1, Math.floor(azar() * otros.length))];
      }
    }
    ultimo = e.cancion.id;
    return e;
  };
}

const comoItem = (e: Elemento): ItemLista => ({ cancion_id: e.cancion.id, categoria: e.categoria, auto: true });

/** The automatic and intelligent placement over the items (previous AUTO items already removed). */
export function colocarElementos(items: ItemLista[], elementos: Elemento[], a: AjustesElementos, azar: () => number = Math.random): ItemLista[] {
  if (elementos.length === 0) return items;
  const elegir = selector(elementos, a.orden, azar);
  const u = espaciado(items, a);
  const r: ItemLista[] = [];
  let cuenta = 0;
  let previoElemento = false;
  let previo: ItemLista | null = null;
  if (a.alPrincipio && items.length > 0 && !esEstacion(items[0])) {
    r.push(comoItem(elegir()));
    previoElemento = true;
  }
  for (const it of items) {
    if (!esEstacion(it)) {
      const toca = !previoElemento && previo !== null && cuenta >= u;
      const trasComercial = a.modo === "inteligente" && a.despuesComerciales && previo !== null && (previo.categoria === "Comercial" || previo.categoria === "Promoción");
      if (toca || trasComercial) {
        r.push(comoItem(elegir()));
        cuenta = 0;
      }
    }
    r.push(it);
    previo = it;
    if (esEstacion(it)) {
      cuenta = 0;
      previoElemento = true;
    } else {
      cuenta++;
      previoElemento = false;
    }
  }
  if (a.alFinal && items.length > 0 && !previoElemento) r.push(comoItem(elegir()));
  return r;
}

/** The AI's placements: for each position, the elements it put before that item (or after the last). */
export function colocarSegunIa(items: ItemLista[], elementos: Elemento[], ubicaciones: { antes_de: number; elemento_id: number }[], orden: "azar" | "fila", azar: () => number = Math.random): ItemLista[] {
  const elegir = selector(elementos, orden, azar);
  const r: ItemLista[] = [];
  for (let p = 0; p <= items.length; p++) {
    for (const u of ubicaciones) if (u.antes_de === p) r.push(comoItem(elegir(u.elemento_id)));
    if (p < items.length) r.push(items[p]);
  }
  return r;
}

export const quitarAutomaticos = (items: ItemLista[]) => items.filter((i) => !i.auto);

// What the running-order screens compute from the rows, with no Preact: categories and their
// looks, the state text of each row, search and filter, the totals, the row form's checks, the
// steps of the day's rule check and the entry time the "Agregar" dialog proposes.
import type { Cancion } from "./cancion.ts";
import { esDeEmisora, type CambiosPauta } from "./edicion_pauta.ts";
import type { ItemPauta } from "./pauta.ts";
import type { EstadoEnOrden } from "./orden_aire.ts";
import { aHora, aSegundos, DIA, mss } from "../base/tiempo.ts";

export const CATEGORIAS = ["Programa", "Música", "Devocional", "Jingle", "Comercial", "Promoción", "IA", "Bloque", "Otro"] as const;

const COLORES: Record<string, string> = {
  Música: "#3d8bff",
  Comercial: "#ffb648",
  Devocional: "#7c5cff",
  Jingle: "#33d17a",
  Programa: "#e8ecf7",
  Promoción: "#ff8a3d",
  IA: "#b05cff",
  Bloque: "#3dc8ff",
};
const ICONOS: Record<string, string> = {
  Música: "♪",
  Jingle: "♫",
  Comercial: "📢",
  Promoción: "📢",
  IA: "IA",
  Bloque: "▦",
  Programa: "🎙",
  Devocional: "✝",
};
export const colorCategoria = (c: string) => COLORES[c] ?? "#8b93ab";
export const iconoCategoria = (c: string) => ICONOS[c] ?? "•";

export { esDeEmisora };

const largo = (f: ItemPauta) => (typeof f.duracion === "number" && Number.isFinite(f.duracion) ? f.duracion : 0);

/** "H:MM:SS" from one hour on, else "M:SS": the footer's total. */
export function duracionTexto(seg: number): string {
  const s = Math.max(0, Math.round(seg));
  const h = Math.floor(s / 3600);
  return h > 0 ? `${h}:${String(Math.floor(s / 60) % 60).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}` : mss(s);
}

export const duracionTotal = (filas: ItemPauta[]) => filas.reduce((a, f) => a + Math.max(0, largo(f)), 0);

/** Case-insensitive on title or artist, and the category ("Todas" for every one). */
export function filtrarFilas(filas: ItemPauta[], busqueda: string, categoria: string): ItemPauta[] {
  const q = busqueda.trim().toLocaleLowerCase();
  return filas.filter(
    (f) => (categoria === "Todas" || f.categoria === categoria) && (!q || f.titulo.toLocaleLowerCase().includes(q) || (f.artista ?? "").toLocaleLowerCase().includes(q)),
  );
}

export interface Marcas {
  alAire: number | null;
  siguiente: number | null;
  pausado: boolean;
  sonando: boolean;
  /** Seconds until the next row really enters the air. */
  hastaSiguiente: number;
}

/**
 * The "Estado" cell of one row: `orden` its state as the play history and the row on air tell it,
 * `inicio` the row's start as a second of the day, `ahora` the second of the day. A row reads
 * "Ya sonó" only when the history holds it (or it is the engine's row, started, with a fill after
 * it); a row the air went past without it reads "No sonó".
 */
export function estadoFila(f: ItemPauta, orden: EstadoEnOrden, inicio: number, marcas: Marcas, ahora: number): string {
  if (f.id === marcas.alAire) return marcas.pausado ? "En pausa" : "Sonando ahora";
  if (f.id === marcas.siguiente) return marcas.sonando ? `Entra en ${mss(marcas.hastaSiguiente)}` : "Siguiente";
  // The engine's row with a fill after it is no longer what sounds: it aired.
  if (orden === "emitida" || orden === "aire") return "Ya sonó";
  if (orden === "pasada") return "No sonó";
  const faltan = inicio - ahora;
  if (!(faltan > 0)) return "En cola";
  if (faltan >= 3600) return `En ${Math.floor(faltan / 3600)} h ${Math.floor((faltan % 3600) / 60)} min`;
  return `En ${Math.max(1, Math.floor(faltan / 60))} min`;
}

/** "canción", "lista · carpeta: …", "lista · {n} canción(es)" or "manual, sin audio". */
export function claseFila(f: ItemPauta): string {
  if (f.tipo === "lista") return f.lista_carpeta ? `lista · carpeta: ${f.lista_carpeta}` : `lista · ${f.lista_cancion_ids.length} canción(es)`;
  if (f.tipo === "manual") return "manual, sin audio";
  return "canción";
}

// The row form, shared by the tab "📋 Pauta de hoy" and the side panel.
export type TipoBloque = "cancion" | "lista" | "manual";
export interface Formulario {
  id: number | null;
  hora: string;
  tipo: TipoBloque;
  categoria: string;
  modoTransicion: "esperar_fin" | "corte";
  cancionId: number | null;
  listaModo: "elegidas" | "carpeta";
  listaIds: number[];
  carpeta: string;
  titulo: string;
  artista: string;
}

export const FORMULARIO_VACIO: Formulario = {
  id: null,
  hora: "",
  tipo: "cancion",
  categoria: "Música",
  modoTransicion: "esperar_fin",
  cancionId: null,
  listaModo: "elegidas",
  listaIds: [],
  carpeta: "",
  titulo: "",
  artista: "",
};

export function formularioDeFila(f: ItemPauta): Formulario {
  const tipo: TipoBloque = f.tipo === "lista" ? "lista" : f.tipo === "manual" ? "manual" : "cancion";
  return {
    id: f.id,
    hora: f.hora,
    tipo,
    categoria: f.categoria,
    modoTransicion: f.modo_transicion === "corte" ? "corte" : "esperar_fin",
    cancionId: f.cancion_id,
    listaModo: f.lista_carpeta ? "carpeta" : "elegidas",
    listaIds: [...f.lista_cancion_ids],
    carpeta: f.lista_carpeta ?? "",
    titulo: f.titulo,
    artista: f.artista === "—" ? "" : f.artista,
  };
}

/** The arguments of `crear_item_pauta`/`actualizar_item_pauta`, or the form's error text. */
export function filaDeFormulario(
  fm: Formulario,
  cancion: (id: number | null) => Cancion | undefined,
): { ok: true; args: Record<string, unknown> } | { ok: false; error: string } {
  const titulo = fm.titulo.trim();
  if (!fm.hora || !titulo) return { ok: false, error: "Falta la hora o el título del bloque." };
  if (fm.tipo === "lista" && fm.listaModo === "elegidas" && fm.listaIds.length === 0)
    return { ok: false, error: 'Elige al menos una canción para la lista, o cambia a "por carpeta".' };
  if (fm.tipo === "lista" && fm.listaModo === "carpeta" && !fm.carpeta.trim()) return { ok: false, error: "Falta la ruta de la carpeta para la lista." };
  const c = fm.tipo === "cancion" ? cancion(fm.cancionId) : undefined;
  const hora = fm.hora.length === 5 ? `${fm.hora}:00` : fm.hora;
  const args: Record<string, unknown> = {
    hora,
    titulo,
    artista: fm.artista.trim() || "—",
    categoria: fm.categoria,
    tipo: fm.tipo,
    ruta: c?.ruta ?? null,
    cancionId: c?.id ?? null,
    duracion: c ? c.duracion ?? null : null,
    listaCarpeta: fm.tipo === "lista" && fm.listaModo === "carpeta" ? fm.carpeta.trim() : null,
    modoTransicion: fm.modoTransicion,
    listaCancionIds: fm.tipo === "lista" && fm.listaModo === "elegidas" ? [...fm.listaIds] : [],
  };
  if (fm.id !== null) args.id = fm.id;
  return { ok: true, args };
}

// The day's rule check.
export interface Paso {
  cancion_id: number;
  segundo: number;
  titulo: string;
}

/** Every song of the order at its time: single songs, then the songs of hand-picked lists in turn. */
export function pasosDelDia(filas: ItemPauta[], cancion: (id: number) => Cancion | undefined): Paso[] {
  const pasos: Paso[] = [];
  for (const f of filas) {
    const t = aSegundos(f.hora);
    if (!Number.isFinite(t)) continue;
    if (f.tipo === "cancion" && f.cancion_id !== null) pasos.push({ cancion_id: f.cancion_id, segundo: t, titulo: f.titulo });
    else if (f.tipo === "lista" && !f.lista_carpeta) {
      let s = t;
      for (const id of f.lista_cancion_ids) {
        const c = cancion(id);
        pasos.push({ cancion_id: id, segundo: s, titulo: c?.titulo ?? f.titulo });
        const d = c && typeof c.duracion === "number" && Number.isFinite(c.duracion) ? c.duracion : 180;
        s += Math.max(1, d);
      }
    }
  }
  return pasos;
}

/** The default entry time: the end of the last row or now, whichever is later, at most 23:59:59. */
export function finProgramacion(filas: ItemPauta[], ahora: number): string {
  let fin = Math.floor(ahora);
  const u = filas[filas.length - 1];
  if (u) {
    const t = aSegundos(u.hora) + Math.round(largo(u));
    if (Number.isFinite(t)) fin = Math.max(fin, t);
  }
  return aHora(Math.min(DIA - 1, fin));
}

/** The entry time after adding songs: advanced by their rounded lengths (at least 1 s each). */
export function avanzarEntrada(hora: string, canciones: Cancion[]): string {
  let s = aSegundos(hora);
  if (!Number.isFinite(s)) return hora;
  for (const c of canciones) s += Math.max(1, Math.round(typeof c.duracion === "number" && Number.isFinite(c.duracion) ? c.duracion : 0));
  return aHora(Math.min(DIA - 1, s));
}

/** The song menu opens at the pointer, kept 290 px from the right, 330 from the bottom, 8 from the top left. */
export function posicionMenu(x: number, y: number, ancho: number, alto: number): { x: number; y: number } {
  return { x: Math.max(8, Math.min(x, ancho - 290)), y: Math.max(8, Math.min(y, alto - 330)) };
}

/** Deleting the whole order is one batch, applied whole or not at all. */
export const planEliminarTodo = (filas: ItemPauta[]): CambiosPauta => ({ eliminar: filas.map((f) => f.id), horas: [], nuevos: [], transiciones: [] });

export const ALTO_FILA = 44;

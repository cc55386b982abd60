// The Música screen's arithmetic: which songs a view shows and in what order, possible repetitions,
// marks, removals that spare the song on air, and the changes the data editor sends. Plain module:
// the screen renders what these return.
import type { Cancion } from "./cancion.ts";
import { claveTexto, colador } from "../base/textos.ts";

export interface CancionMusica extends Cancion {
  album?: string | null;
  genero?: string | null;
  anio?: number | null;
  prioridad?: number | null;
  editado?: boolean | number | null;
  origen?: string | null;
  analizado?: boolean | number | null;
  intro_fin?: number | null;
}

export interface Categoria {
  id: number;
  nombre: string;
  clase: string;
  color: string;
  mezcla_seg: number | null;
  separacion_min?: number | null;
}

export interface Exposicion {
  cancion_id: number;
  nivel: string;
  semana: number;
  veces_promedio: number;
}

export const CLASES: { id: string; nombre: string }[] = [
  { id: "musica", nombre: "Música" },
  { id: "jingle", nombre: "Jingle" },
  { id: "sweeper", nombre: "Sweeper" },
  { id: "pisador", nombre: "Pisador" },
  { id: "promo", nombre: "Promo" },
  { id: "comercial", nombre: "Comercial" },
  { id: "programa", nombre: "Programa" },
  { id: "otro", nombre: "Otro" },
];
export const nombreClase = (id: string) => CLASES.find((c) => c.id === id)?.nombre ?? id;

export const USOS = [
  { id: "normal", icono: "", nombre: "Normal", ayuda: "Entra en la rotación como cualquier otra" },
  { id: "obligatoria", icono: "⭐", nombre: "Obligatoria", ayuda: "Tiene que sonar varias veces al día" },
  { id: "bloqueada", icono: "🔒", nombre: "Bloqueada", ayuda: "Nunca se pone sola (solo si tú la escoges)" },
  { id: "respaldo", icono: "🛟", nombre: "Respaldo", ayuda: "Solo se usa si no hay otra que cumpla las reglas" },
] as const;
export const usoDe = (id: string | null | undefined) => USOS.find((u) => u.id === id) ?? USOS[0];

export const PRIORIDADES = [
  { valor: 2, nombre: "Alta" },
  { valor: 1, nombre: "Normal" },
  { valor: 0, nombre: "Baja" },
] as const;

export const MEZCLAS: { valor: number | null; nombre: string }[] = [
  { valor: null, nombre: "Mezcla normal (la de abajo)" },
  { valor: 5, nombre: "Mezcla larga (5 s)" },
  { valor: 1, nombre: "Mezcla corta (1 s)" },
  { valor: 0, nombre: "Corte seco (sin mezcla)" },
];

export const FILAS_POR_PAGINA = 300;

export const plural = (n: number, uno: string, varios: string) => (n === 1 ? uno : varios);

/** Title and artist reduced to letters and digits: what two copies of one song still share. */
export function claveRepetida(c: { titulo?: string | null; artista?: string | null }): string {
  const limpio = (s: string | null | undefined) => claveTexto(s ?? "").replace(/[^a-z0-9]/g, "");
  return `${limpio(c.titulo)}|${limpio(c.artista)}`;
}

export type Vista = "todas" | "sin" | "duplicadas" | "expuestas" | "pocas" | number;
export type Campo = "titulo" | "artista" | "album" | "genero" | "anio" | "categoria" | "duracion";

export interface Filtro {
  vista: Vista;
  busqueda: string;
  genero: string;
  campo: Campo;
  ascendente: boolean;
}

export const FILTRO_INICIAL: Filtro = { vista: "todas", busqueda: "", genero: "", campo: "titulo", ascendente: true };

const texto = (v: unknown) => (typeof v === "string" ? v : "");
const numero = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** What one library version lets every filter and sort reuse. */
interface Indice {
  version: number;
  lista: CancionMusica[];
  busqueda: string[];
  claves: string[];
  repetidas: Set<number>;
  generos: string[];
  orden: Map<Campo, Int32Array>;
}

let indice: Indice | null = null;

function indiceDe(lista: CancionMusica[], version: number): Indice {
  if (indice && indice.version === version && indice.lista === lista) return indice;
  const busqueda = lista.map((c) => `${texto(c.titulo)} ${texto(c.artista)} ${texto(c.album)} ${texto(c.genero)} ${numero(c.anio) ?? ""}`.toLowerCase());
  const claves = lista.map(claveRepetida);
  const cuenta = new Map<string, number>();
  for (const k of claves) cuenta.set(k, (cuenta.get(k) ?? 0) + 1);
  const repetidas = new Set<number>();
  claves.forEach((k, i) => {
    if ((cuenta.get(k) ?? 0) > 1) repetidas.add(i);
  });
  const g = new Set<string>();
  for (const c of lista) {
    const t = texto(c.genero).trim();
    if (t) g.add(t);
  }
  const generos = [...g].sort(colador.compare);
  indice = { version, lista, busqueda, claves, repetidas, generos, orden: new Map() };
  return indice;
}

/** Positions of the whole list ordered by one field, ascending, missing values last. */
function ordenPorCampo(ix: Indice, campo: Campo): Int32Array {
  const hecho = ix.orden.get(campo);
  if (hecho) return hecho;
  const n = ix.lista.length;
  const pos = new Int32Array(n);
  for (let i = 0; i < n; i++) pos[i] = i;
  let cmp: (a: number, b: number) => number;
  if (campo === "anio" || campo === "duracion") {
    const v = ix.lista.map((c) => numero(campo === "anio" ? c.anio || null : c.duracion));
    cmp = (a, b) => {
      const x = v[a];
      const y = v[b];
      if (x === null || y === null) return x === y ? a - b : x === null ? 1 : -1;
      return x - y || a - b;
    };
  } else {
    const v = ix.lista.map((c) => texto(campo === "categoria" ? c.categoria : c[campo]).trim());
    // Distinct texts are ranked once with the collator; the sort then compares small integers.
    const unicos = [...new Set(v)].filter((t) => t).sort(colador.compare);
    const rango = new Map<string, number>();
    unicos.forEach((t, i) => rango.set(t, i));
    const r = v.map((t) => (t ? rango.get(t)! : Number.MAX_SAFE_INTEGER));
    cmp = (a, b) => r[a] - r[b] || a - b;
  }
  pos.sort(cmp);
  ix.orden.set(campo, pos);
  return pos;
}

export function generosDe(lista: CancionMusica[], version: number): string[] {
  return indiceDe(lista, version).generos;
}

export function esRepetida(lista: CancionMusica[], version: number, posicion: number): boolean {
  return indiceDe(lista, version).repetidas.has(posicion);
}

let ultimo: { ix: Indice; filtro: Filtro; exposicion: Map<number, Exposicion> | null; salida: CancionMusica[] } | null = null;

const mismoFiltro = (a: Filtro, b: Filtro) =>
  a.vista === b.vista && a.busqueda === b.busqueda && a.genero === b.genero && a.campo === b.campo && a.ascendente === b.ascendente;

/**
 * The songs of a view, filtered and sorted. One answer is kept per library version, filter and
 * exposure, so rendering again (a mark, a page more) costs nothing.
 */
export function filtrarCanciones(lista: CancionMusica[], version: number, f: Filtro, exposicion: Map<number, Exposicion> | null = null): CancionMusica[] {
  const ix = indiceDe(lista, version);
  if (ultimo && ultimo.ix === ix && ultimo.exposicion === exposicion && mismoFiltro(ultimo.filtro, f)) return ultimo.salida;
  const q = f.busqueda.toLowerCase().trim();
  const genero = f.genero.trim();
  const pasa = (i: number) => {
    const c = ix.lista[i];
    if (q && !ix.busqueda[i].includes(q)) return false;
    if (genero && texto(c.genero).trim() !== genero) return false;
    switch (f.vista) {
      case "todas":
        return true;
      case "sin":
        return !c.categoria_id;
      case "duplicadas":
        return ix.repetidas.has(i);
      case "expuestas":
        return exposicion?.get(c.id)?.nivel === "alta";
      case "pocas":
        return exposicion?.get(c.id)?.nivel === "baja" && c.uso !== "bloqueada";
      default:
        return c.categoria_id === f.vista;
    }
  };
  let pos: number[];
  if (f.vista === "duplicadas") {
    pos = [];
    for (const i of ordenPorCampo(ix, "titulo")) if (pasa(i)) pos.push(i);
    pos.sort((a, b) => (ix.claves[a] < ix.claves[b] ? -1 : ix.claves[a] > ix.claves[b] ? 1 : 0));
  } else if (f.vista === "expuestas") {
    pos = [];
    for (const i of ordenPorCampo(ix, "titulo")) if (pasa(i)) pos.push(i);
    const semana = (i: number) => exposicion?.get(ix.lista[i].id)?.semana ?? 0;
    pos.sort((a, b) => semana(b) - semana(a));
  } else {
    const orden = ordenPorCampo(ix, f.campo);
    pos = [];
    if (f.ascendente) {
      for (let k = 0; k < orden.length; k++) if (pasa(orden[k])) pos.push(orden[k]);
    } else {
      // Descending keeps the missing values last, as ascending does.
      const faltan: number[] = [];
      for (let k = orden.length - 1; k >= 0; k--) {
        const i = orden[k];
        if (!pasa(i)) continue;
        (valorFalta(ix.lista[i], f.campo) ? faltan : pos).push(i);
      }
      pos.push(...faltan.reverse());
    }
  }
  const salida = pos.map((i) => ix.lista[i]);
  ultimo = { ix, filtro: { ...f }, exposicion, salida };
  return salida;
}

function valorFalta(c: CancionMusica, campo: Campo): boolean {
  if (campo === "anio") return !numero(c.anio);
  if (campo === "duracion") return numero(c.duracion) === null;
  return !texto(campo === "categoria" ? c.categoria : c[campo]).trim();
}

/** A click on a column header: a new column sorts ascending, the same one toggles. */
export function ordenarPor(f: Filtro, campo: Campo): Filtro {
  return { ...f, campo, ascendente: f.campo === campo ? !f.ascendente : true };
}

/** The header box: every row of the filtered list (not only the page) marked, or all unmarked. */
export function marcarTodas(filtrada: CancionMusica[], marcadas: Set<number>): Set<number> {
  const todas = filtrada.length > 0 && filtrada.every((c) => marcadas.has(c.id));
  const nueva = new Set(marcadas);
  for (const c of filtrada) todas ? nueva.delete(c.id) : nueva.add(c.id);
  return nueva;
}

/** The song on air never leaves the library under the operator's feet. */
export function planQuitarCanciones(ids: number[], alAire: number | null): { ids: number[]; seDejo: boolean } {
  const resto = ids.filter((id) => id !== alAire);
  return { ids: resto, seDejo: resto.length !== ids.length };
}

export function avisoQuitadas(n: number, seDejo: boolean): string {
  return `🗑 ${n} ${plural(n, "canción quitada", "canciones quitadas")} de la Biblioteca (los archivos siguen en tu PC)${seDejo ? ". La que está sonando se dejó." : ""}`;
}

export const AVISO_SONANDO = "⚠ Esa canción está sonando; no se puede quitar ahora.";

/** The data editor's fields as typed; selects hold "" for "(dejar igual)". */
export interface FormularioDatos {
  titulo: string;
  artista: string;
  album: string;
  genero: string;
  anio: string;
  categoria: string;
  prioridad: string;
  uso: string;
}

export interface Cambios {
  titulo?: string;
  artista?: string;
  album?: string;
  genero?: string;
  anio?: number;
  categoria_id?: number;
  prioridad?: number;
  uso?: string;
}

export function formularioDe(c: CancionMusica | null): FormularioDatos {
  if (!c) return { titulo: "", artista: "", album: "", genero: "", anio: "", categoria: "", prioridad: "", uso: "" };
  return {
    titulo: texto(c.titulo),
    artista: texto(c.artista),
    album: texto(c.album),
    genero: texto(c.genero),
    anio: numero(c.anio) ? String(c.anio) : "",
    categoria: String(c.categoria_id ?? 0),
    prioridad: String(numero(c.prioridad) ?? 1),
    uso: texto(c.uso) || "normal",
  };
}

const ERROR_ANIO = "El año debe tener 4 números, por ejemplo 2024.";

/** What the editor sends, or the sentence that refuses it. */
export function cambiosDeFormulario(f: FormularioDatos, varias: boolean): { cambios: Cambios } | { error: string } {
  const anio = f.anio.trim();
  if (anio && !/^\d{4}$/.test(anio)) return { error: ERROR_ANIO };
  if (!varias) {
    if (!f.titulo.trim() || !f.artista.trim()) return { error: "El título y el artista no pueden quedar vacíos." };
    return {
      cambios: {
        titulo: f.titulo.trim(),
        artista: f.artista.trim(),
        album: f.album.trim(),
        genero: f.genero.trim(),
        anio: anio ? Number(anio) : 0,
        categoria_id: Number(f.categoria) || 0,
        prioridad: Number(f.prioridad),
        uso: f.uso || "normal",
      },
    };
  }
  const c: Cambios = {};
  if (f.artista.trim()) c.artista = f.artista.trim();
  if (f.album.trim()) c.album = f.album.trim();
  if (f.genero.trim()) c.genero = f.genero.trim();
  if (anio) c.anio = Number(anio);
  if (f.categoria !== "") c.categoria_id = Number(f.categoria) || 0;
  if (f.prioridad !== "") c.prioridad = Number(f.prioridad);
  if (f.uso !== "") c.uso = f.uso;
  if (Object.keys(c).length === 0) return { error: "Escribe al menos un dato para cambiar en las canciones marcadas." };
  return { cambios: c };
}

/** "3 h 05 min" of audio; "12 min" under an hour; "44 s" under a minute. */
export function tiempoDeAudio(seg: number): string {
  const s = Math.max(0, Math.round(seg));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (h > 0) return `${h} h ${String(m).padStart(2, "0")} min`;
  return m > 0 ? `${m} min` : `${s} s`;
}

export function cabeceraMusica(lista: CancionMusica[], categorias: number, analisis: { actual: number; total: number } | null): string {
  const n = lista.length;
  let seg = 0;
  for (const c of lista) seg += numero(c.duracion) ?? 0;
  const base = `${n} ${plural(n, "canción", "canciones")} · ${tiempoDeAudio(seg)} de audio · ${categorias} categorías`;
  return analisis ? `${base} · 🔎 analizando ${analisis.actual} de ${analisis.total}...` : base;
}

/** The other songs by the same artist (trimmed, any case), for a cover put on all of them. */
export function otrasDelArtista(lista: CancionMusica[], c: CancionMusica): number[] {
  const a = texto(c.artista).trim().toLowerCase();
  if (!a || a === "desconocido") return [];
  return lista.filter((x) => x.id !== c.id && texto(x.artista).trim().toLowerCase() === a).map((x) => x.id);
}

/** A stored cover is shown only when it is an image carried inline. */
export const esImagen = (v: unknown): v is string => typeof v === "string" && v.startsWith("data:image/");

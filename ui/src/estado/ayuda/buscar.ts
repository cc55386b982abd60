// Which help topic fits where the operator is, and the guide's search.
import { ERRORES, type EntradaError } from "./errores.ts";
import { TEMAS, TEMAS_DE_IA, type Tema } from "./temas.ts";

export interface Lugar {
  pantalla: string;
  paginaAjustes: string | null;
  pestanaProgramacion: string;
  editorAbierto: boolean;
  revisionAbierta: boolean;
}

const POR_PESTANA: Record<string, string> = { clocks: "clocks", semana: "semana", log: "finallog", programas: "programas", simulador: "simulador" };
const POR_PAGINA: Record<string, string> = {
  sweepers: "sweepers",
  streaming: "streaming",
  microfono: "microfono",
  clima: "clima",
  ia: "config-ia",
  voces: "voces-ia",
  kadu: "kadu",
  reglas: "reglas",
  funciones: "funciones",
  panel: "panel-derecho",
  diseno: "diseno",
  usuarios: "usuarios",
  hora: "hora",
};
const POR_PANTALLA: Record<string, string> = {
  dashboard: "inicio",
  programacion: "programacion",
  playlist: "playlist",
  biblioteca: "musica",
  ia: "ia",
  "listas-reproduccion": "listas",
  reportes: "reportes",
  cartelera: "proximamente",
  comerciales: "comerciales",
  "cortes-comerciales": "cortes",
};

export function temaDeContexto(l: Lugar): string {
  if (l.editorAbierto) return "editor";
  if (l.revisionAbierta) return "revision";
  if (l.pantalla === "programacion" && POR_PESTANA[l.pestanaProgramacion]) return POR_PESTANA[l.pestanaProgramacion];
  if (l.pantalla === "ajustes" && l.paginaAjustes === "sweepers") return "sweepers";
  if (l.pantalla === "herramientas") return "botonera";
  if (l.pantalla === "ajustes") return (l.paginaAjustes && POR_PAGINA[l.paginaAjustes]) || "pantalla";
  return POR_PANTALLA[l.pantalla] ?? "empezar";
}

export const temasDeLaGuia = (sinIa: boolean): Tema[] => (sinIa ? TEMAS.filter((t) => !TEMAS_DE_IA.includes(t.id)) : TEMAS);

const contiene = (texto: string | undefined, q: string) => !!texto && texto.toLowerCase().includes(q);

export function temaCoincide(t: Tema, q: string): boolean {
  if (contiene(t.titulo, q) || contiene(t.resumen, q) || contiene(t.palabras, q)) return true;
  return t.secciones.some((s) => contiene(s.titulo, q) || contiene(s.texto, q) || (s.pasos ?? []).some((p) => contiene(p, q)));
}

export const errorCoincide = (e: EntradaError, q: string) =>
  contiene(e.mensaje, q) || contiene(e.significa, q) || contiene(e.solucion, q) || contiene(e.donde, q);

export interface ResultadoBusqueda {
  q: string;
  temas: Tema[];
  errores: EntradaError[];
  nada: boolean;
}

export function buscarEnGuia(consulta: string, temas: Tema[]): ResultadoBusqueda {
  const q = consulta.trim().toLowerCase();
  if (!q) return { q, temas, errores: ERRORES, nada: false };
  const t = temas.filter((x) => temaCoincide(x, q));
  const e = ERRORES.filter((x) => errorCoincide(x, q));
  return { q, temas: t, errores: e, nada: t.length === 0 && e.length === 0 };
}

/** What the right side shows: the error list, one topic, or nothing chosen. */
export function contenidoElegido(elegido: string | null, q: string, temas: Tema[]): "errores" | Tema | null {
  if (elegido === "errores") return "errores";
  const tema = temas.find((t) => t.id === elegido);
  if (q.trim() && !tema) return "errores";
  return tema ?? null;
}

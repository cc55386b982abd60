// The page-wide state that the frame and the screens share.
import { computed, signal } from "@preact/signals";
import {
  cargarBloques,
  cargarDiseno,
  cargarListaAmpliada,
  cargarPanelDerecho,
  guardarBloques,
  guardarPanelDerecho,
  type BloquesPanel,
  type Diseno,
  type PanelDerecho,
} from "./diseno.ts";
import { leerDocumentoFunciones, type DocumentoFunciones } from "./funciones.ts";

export const PANTALLAS = [
  { id: "dashboard", etiqueta: "Inicio", icono: "🏠" },
  { id: "programacion", etiqueta: "Programación", icono: "📋" },
  { id: "playlist", etiqueta: "Playlist", icono: "🎧" },
  { id: "biblioteca", etiqueta: "Música", icono: "🎵" },
  { id: "ia", etiqueta: "IA - Programación Inteligente", icono: "✦" },
  { id: "listas-reproduccion", etiqueta: "Listas de Reproducción", icono: "🗂" },
  { id: "cartelera", etiqueta: "Cartelera", icono: "📺", etiquetaExtra: "Pronto" },
  { id: "comerciales", etiqueta: "Comerciales", icono: "📢" },
  { id: "cortes-comerciales", etiqueta: "Cortes Comerciales", icono: "⏱" },
  { id: "ajustes", etiqueta: "Configuración", icono: "🔧" },
  { id: "reportes", etiqueta: "Reportes", icono: "📊" },
  { id: "herramientas", etiqueta: "Herramientas", icono: "🛠" },
] as const;

const TITULOS_EXTRA: Record<string, string> = { automatizacion: "Automatización", plantillas: "Plantillas" };
export const tituloPantalla = (id: string) => PANTALLAS.find((p) => p.id === id)?.etiqueta ?? TITULOS_EXTRA[id] ?? id;

export const ETIQUETA_VERSION = "Beta 2";

export const pantalla = signal<string>("dashboard");
/** The open settings page; null shows the grid of settings cards. */
export const paginaAjustes = signal<string | null>(null);

export function irA(id: string): void {
  if (id !== "ajustes") paginaAjustes.value = null;
  pantalla.value = id;
}

export function abrirAjustes(pagina: string | null): void {
  pantalla.value = "ajustes";
  paginaAjustes.value = pagina;
}

export const version = signal("0.1.0");

export interface VersionNueva {
  hay: boolean;
  version: string;
  url: string;
  notas: string;
}
export const actualizacion = signal<VersionNueva | null>(null);

/** Each accent: its colour, its glow, and a fill of it with the text that reads on that fill. */
export const ACENTOS = [
  ["#3d8bff", "rgba(61, 139, 255, 0.35)", "#3271d1", "#fff"],
  ["#7c5cff", "rgba(124, 92, 255, 0.35)", "#7758f4", "#fff"],
  ["#33d17a", "rgba(51, 209, 122, 0.35)", "#33d17a", "#0e1117"],
  ["#ffb648", "rgba(255, 182, 72, 0.35)", "#ffb648", "#0e1117"],
  ["#ff5c8a", "rgba(255, 92, 138, 0.35)", "#c6476b", "#fff"],
  ["#8a94a6", "rgba(138, 148, 166, 0.35)", "#6b7381", "#fff"],
] as const;
export const acento = signal(0);

export const bienvenidaIa = signal<boolean | null>(null);
export const tieneClave = signal(false);
export const documentoFunciones = signal<DocumentoFunciones>(leerDocumentoFunciones(null));

export const progresoAnalisis = signal<{ actual: number; total: number } | null>(null);
export const enLinea = signal(typeof navigator === "undefined" ? true : navigator.onLine !== false);

// Open dialogs of later screens that change which help topic F1 opens.
export const editorAbierto = signal(false);
export const revisionAbierta = signal(false);
export const pestanaProgramacion = signal("pauta");

export const ayuda = signal<{ abierta: boolean; tema: string | null }>({ abierta: false, tema: null });

export const diseno = signal<Diseno>(cargarDiseno());
export const bloques = signal<BloquesPanel>(cargarBloques());
export const panelDerecho = signal<PanelDerecho>(cargarPanelDerecho());
export const listaAmpliada = signal<boolean>(cargarListaAmpliada());
/** The cartridge board opens on its voice-over page (a preset asks for it). */
export const botoneraEnPisadores = signal(false);

export function fijarPanelDerecho(p: PanelDerecho): void {
  panelDerecho.value = p;
  guardarPanelDerecho(p);
}

export function fijarBloques(b: BloquesPanel): void {
  bloques.value = b;
  guardarBloques(b);
}

export const ciudadClima = signal("");

export const hayIaDeclarada = computed(() => bienvenidaIa.value !== false);

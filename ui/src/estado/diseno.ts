// Layout preferences kept in the page's local storage, and the limits of border dragging.
import { leer, escribir } from "../puente/almacen.ts";

export const TARJETAS = ["envivo", "siguiente", "duracion"] as const;
export const NOMBRE_TARJETA: Record<string, string> = {
  envivo: "📡 En vivo",
  siguiente: "⏭ Siguiente canción",
  duracion: "⏱ Duración",
};
export const PARTES_BARRA = ["automatizacion", "volumen", "mezcla", "controles", "microfono"] as const;
export const NOMBRE_PARTE_BARRA: Record<string, string> = {
  automatizacion: "Control de automatización",
  volumen: "Volumen principal",
  mezcla: "Mezcla / Crossfade",
  controles: "Controles de reproducción",
  microfono: "Micrófono",
};
export const BLOQUES = ["principal", "lo_que_viene", "listas_hoy", "control", "cortes", "estado"] as const;
export const NOMBRE_BLOQUE: Record<string, string> = {
  principal: "IA o Botonera",
  lo_que_viene: "Lo que viene",
  listas_hoy: "Listas que entran hoy",
  control: "Panel de control",
  cortes: "Cortes comerciales",
  estado: "Estado del sistema",
};

export interface Diseno {
  anchoMenu: number;
  anchoPanel: number | null;
  altoBarra: number | null;
  panelIzquierda: boolean;
  tarjetas: string[];
  barraOcultas: string[];
  arrastrar: boolean;
}

export const MENU_POR_DEFECTO = 220;

export function disenoPorDefecto(): Diseno {
  return {
    anchoMenu: MENU_POR_DEFECTO,
    anchoPanel: null,
    altoBarra: null,
    panelIzquierda: false,
    tarjetas: [...TARJETAS],
    barraOcultas: [],
    arrastrar: true,
  };
}

/** Known ids of `guardados` in their stored order (once each), then the missing ones in table order. */
export function ordenConocido(guardados: unknown, conocidos: readonly string[]): string[] {
  const lista = Array.isArray(guardados) ? guardados : [];
  const salida: string[] = [];
  for (const id of lista) if (typeof id === "string" && conocidos.includes(id) && !salida.includes(id)) salida.push(id);
  for (const id of conocidos) if (!salida.includes(id)) salida.push(id);
  return salida;
}

function soloConocidos(guardados: unknown, conocidos: readonly string[]): string[] {
  const lista = Array.isArray(guardados) ? guardados : [];
  return conocidos.filter((id) => lista.includes(id));
}

const numero = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The stored object laid over the defaults; a value of the wrong kind keeps its default. */
export function leerDiseno(texto: string | null): Diseno {
  const d = disenoPorDefecto();
  if (texto === null) return d;
  let o: unknown;
  try {
    o = JSON.parse(texto);
  } catch {
    return d;
  }
  if (!o || typeof o !== "object" || Array.isArray(o)) return d;
  const g = o as Record<string, unknown>;
  if (numero(g.anchoMenu)) d.anchoMenu = g.anchoMenu;
  if (numero(g.anchoPanel) || g.anchoPanel === null) d.anchoPanel = g.anchoPanel as number | null;
  if (numero(g.altoBarra) || g.altoBarra === null) d.altoBarra = g.altoBarra as number | null;
  if (typeof g.panelIzquierda === "boolean") d.panelIzquierda = g.panelIzquierda;
  if (typeof g.arrastrar === "boolean") d.arrastrar = g.arrastrar;
  if ("tarjetas" in g) d.tarjetas = ordenConocido(g.tarjetas, TARJETAS);
  if ("barraOcultas" in g) d.barraOcultas = soloConocidos(g.barraOcultas, PARTES_BARRA);
  return d;
}

const limitar = (v: number, min: number, max: number) => Math.min(max, Math.max(min, Math.round(v)));

export const anchoMenuArrastrado = (x: number) => limitar(x, 160, 380);

export function anchoPanelArrastrado(x: number, anchoVentana: number, panelIzquierda: boolean, anchoMenu: number): number {
  return limitar(panelIzquierda ? x - anchoMenu : anchoVentana - x, 300, 760);
}

/** The bar grows by how far the pointer moved up since the press. */
export function altoBarraArrastrado(altoAlPresionar: number, yAlPresionar: number, y: number): number {
  return limitar(altoAlPresionar + (yAlPresionar - y), 90, 320);
}

/** The automatic panel width: 27 % of the window, kept between 360 and 470 pixels. */
export const anchoPanelAutomatico = (anchoVentana: number) => Math.min(470, Math.max(360, anchoVentana * 0.27));

export interface BloquesPanel {
  orden: string[];
  ocultos: string[];
}

export const bloquesPorDefecto = (): BloquesPanel => ({ orden: [...BLOQUES], ocultos: ["lo_que_viene", "listas_hoy"] });

export function leerBloques(texto: string | null): BloquesPanel {
  const d = bloquesPorDefecto();
  if (texto === null) return d;
  try {
    const o = JSON.parse(texto);
    if (!o || typeof o !== "object" || Array.isArray(o)) return d;
    return {
      orden: ordenConocido(o.orden, BLOQUES),
      ocultos: "ocultos" in o ? soloConocidos(o.ocultos, BLOQUES) : d.ocultos,
    };
  } catch {
    return d;
  }
}

export type PanelDerecho = "ia" | "botonera";
export const leerPanelDerecho = (t: string | null): PanelDerecho => (t === "botonera" ? "botonera" : "ia");

export const CLAVE_DISENO = "orquil_diseno";
export const CLAVE_PANEL = "orquil_panel_derecho";
export const CLAVE_BLOQUES = "orquil_panel_bloques";
export const CLAVE_AMPLIADA = "orquil_lista_ampliada";

export const cargarDiseno = () => leerDiseno(leer("local", CLAVE_DISENO));
export const guardarDiseno = (d: Diseno) => escribir("local", CLAVE_DISENO, JSON.stringify(d));
export const cargarBloques = () => leerBloques(leer("local", CLAVE_BLOQUES));
export const guardarBloques = (b: BloquesPanel) => escribir("local", CLAVE_BLOQUES, JSON.stringify(b));
export const cargarPanelDerecho = () => leerPanelDerecho(leer("local", CLAVE_PANEL));
export const guardarPanelDerecho = (p: PanelDerecho) => escribir("local", CLAVE_PANEL, p);
export const cargarListaAmpliada = () => leer("local", CLAVE_AMPLIADA) === "1";

export interface Arreglo {
  id: string;
  titulo: string;
  arriba: PanelDerecho;
  orden: string[];
  ocultos: string[];
  botoneraPisadores: boolean;
}

export const ARREGLOS: Arreglo[] = [
  { id: "normal", titulo: "Normal", arriba: "ia", orden: [...BLOQUES], ocultos: ["lo_que_viene", "listas_hoy"], botoneraPisadores: false },
  {
    id: "pisadores",
    titulo: "Solo pisadores",
    arriba: "botonera",
    orden: [...BLOQUES],
    ocultos: ["lo_que_viene", "listas_hoy", "control", "cortes", "estado"],
    botoneraPisadores: true,
  },
  {
    id: "locutor",
    titulo: "Locutor",
    arriba: "botonera",
    orden: ["principal", "lo_que_viene", "cortes", "estado", "control", "listas_hoy"],
    ocultos: ["control", "listas_hoy"],
    botoneraPisadores: false,
  },
  {
    id: "programador",
    titulo: "Programador",
    arriba: "ia",
    orden: ["principal", "listas_hoy", "lo_que_viene", "control", "cortes", "estado"],
    ocultos: [],
    botoneraPisadores: false,
  },
];

// The switchable functions of the station and the one rule that says whether each is on, and why not.

export interface Funcion {
  id: string;
  grupo: string;
  icono: string;
  titulo: string;
  descripcion: string;
  enPrueba?: boolean;
  necesitaClave?: boolean;
  depende?: string;
  pantalla?: string;
}

export const GRUPOS_FUNCIONES = ["Al aire", "Pantallas del menú", "Listas", "Inteligencia Artificial", "Cabecera"];
const IA = "Inteligencia Artificial";

export const FUNCIONES: Funcion[] = [
  { id: "automatico", grupo: "Al aire", icono: "⚙", titulo: "Modo Automático", descripcion: "La programación suena sola a su hora." },
  { id: "preescucha", grupo: "Al aire", icono: "🎧", titulo: "Pre-escucha", descripcion: "Escuchar una canción sin ponerla al aire." },
  { id: "cola", grupo: "Al aire", icono: "⏭", titulo: "Poner en cola", descripcion: "Menú de la canción: poner siguiente y mi cola." },
  { id: "botonera", grupo: "Al aire", icono: "🎛", titulo: "Botonera", descripcion: "Jingles y efectos encima de la música." },
  { id: "microfono", grupo: "Al aire", icono: "🎙", titulo: "Micrófono al aire", descripcion: "Botón para hablar al aire." },
  { id: "pisadores", grupo: "Al aire", icono: "🎙", titulo: "Pisadores", descripcion: "Jingles de la emisora mezclados con la música." },
  { id: "sweepers", grupo: "Al aire", icono: "🔊", titulo: "Sweepers", descripcion: "Frases de la emisora encima del inicio de las canciones." },
  { id: "streaming", grupo: "Al aire", icono: "🌐", titulo: "Streaming", descripcion: "Transmitir por Internet con el mundito." },
  { id: "hora", grupo: "Al aire", icono: "🕐", titulo: "Locución de la hora", descripcion: "La voz que dice la hora, con el botón o sola." },
  {
    id: "retransmision",
    grupo: "Al aire",
    icono: "🛰",
    titulo: "Retransmitir otras emisoras",
    descripcion: "Poner al aire otra emisora (Internet, satélite o radio por la tarjeta).",
    enPrueba: true,
  },
  { id: "pantalla_programacion", grupo: "Pantallas del menú", icono: "📋", titulo: "Programación", descripcion: "Clocks, semana, Final Log, programas y simulador.", pantalla: "programacion" },
  { id: "pantalla_playlist", grupo: "Pantallas del menú", icono: "🎧", titulo: "Playlist", descripcion: "Lo que está en la cola de reproducción.", pantalla: "playlist" },
  { id: "pantalla_biblioteca", grupo: "Pantallas del menú", icono: "🎵", titulo: "Música", descripcion: "La biblioteca de canciones.", pantalla: "biblioteca" },
  { id: "pantalla_listas", grupo: "Pantallas del menú", icono: "🗂", titulo: "Listas de Reproducción", descripcion: "Listas guardadas para ponerlas cuando quieras.", pantalla: "listas-reproduccion" },
  { id: "pantalla_cartelera", grupo: "Pantallas del menú", icono: "📺", titulo: "Cartelera", descripcion: "La cartelera de la emisora.", pantalla: "cartelera" },
  { id: "pantalla_comerciales", grupo: "Pantallas del menú", icono: "📢", titulo: "Comerciales", descripcion: "Clientes, campañas y certificados.", pantalla: "comerciales" },
  { id: "pantalla_cortes", grupo: "Pantallas del menú", icono: "⏱", titulo: "Cortes Comerciales", descripcion: "Plantillas de cortes y cortes de hoy.", pantalla: "cortes-comerciales" },
  { id: "pantalla_reportes", grupo: "Pantallas del menú", icono: "📊", titulo: "Reportes", descripcion: "Historial y resumen de lo que sonó.", pantalla: "reportes" },
  { id: "pantalla_herramientas", grupo: "Pantallas del menú", icono: "🛠", titulo: "Herramientas", descripcion: "Diagnóstico y herramientas.", pantalla: "herramientas" },
  { id: "listas_programadas", grupo: "Listas", icono: "📅", titulo: "Programar listas por fecha", descripcion: "Guardar una lista para que entre sola a su hora." },
  { id: "elementos_lista", grupo: "Listas", icono: "🔔", titulo: "Jingles dentro de las listas", descripcion: "Meter jingles y pisadores dentro de una lista." },
  { id: "ia", grupo: IA, icono: "✦", titulo: "Inteligencia Artificial", descripcion: "Todo lo que usa la IA. Necesita tu API key.", necesitaClave: true },
  {
    id: "ia_asistente",
    grupo: IA,
    icono: "💬",
    titulo: "IA: asistente con chat",
    descripcion: "Le pides cosas con tus palabras; mira sola y lo que cambie te lo propone para que digas que sí.",
    enPrueba: true,
    depende: "ia",
  },
  { id: "voces_ia", grupo: IA, icono: "🗣", titulo: "IA: voces (texto a audio)", descripcion: "Escribes el texto y una voz lo dice: saludos, oraciones, promos y cumpleaños.", enPrueba: true },
  { id: "ia_programacion", grupo: IA, icono: "🗓", titulo: "IA: armar la programación", descripcion: "La IA propone la programación del día (menú IA y panel derecho).", depende: "ia", pantalla: "ia" },
  { id: "ia_pisadores", grupo: IA, icono: "🎙", titulo: "IA: dónde van los pisadores", descripcion: "Modo 🤖 IA de los pisadores en Inicio.", depende: "ia" },
  { id: "ia_listas", grupo: IA, icono: "🔔", titulo: "IA: jingles en las listas", descripcion: "Modo 🤖 IA de los jingles dentro de las listas.", depende: "ia" },
  { id: "clima", grupo: "Cabecera", icono: "⛅", titulo: "Clima", descripcion: "El clima arriba a la derecha." },
  { id: "oyentes", grupo: "Cabecera", icono: "🎧", titulo: "Oyentes ahora", descripcion: "Cuántos te están escuchando por Internet." },
];

const porId = new Map(FUNCIONES.map((f) => [f.id, f]));
export const funcion = (id: string) => porId.get(id);
export const funcionDePantalla = (pantalla: string) => FUNCIONES.find((f) => f.pantalla === pantalla);

export interface DocumentoFunciones {
  apagadas: string[];
  modo: "gris" | "ocultar";
}

export function leerDocumentoFunciones(texto: string | null | undefined): DocumentoFunciones {
  let o: unknown = null;
  if (typeof texto === "string") {
    try {
      o = JSON.parse(texto);
    } catch {
      o = null;
    }
  }
  const g = o && typeof o === "object" && !Array.isArray(o) ? (o as Record<string, unknown>) : {};
  const apagadas = Array.isArray(g.apagadas) ? g.apagadas.filter((x): x is string => typeof x === "string") : [];
  return { apagadas, modo: g.modo === "ocultar" ? "ocultar" : "gris" };
}

export interface OperadorFunciones {
  nombre: string;
  rol: string;
  funciones_apagadas: string[];
}

export interface ContextoFunciones {
  /** The welcome's answer about AI: false means the station declared it does not use it. */
  iaBienvenida: boolean | null;
  operador: OperadorFunciones | null;
  tieneClave: boolean;
  documento: DocumentoFunciones;
}

/** In the AI group, needs an AI key, or depends (through any chain) on such a function. */
export function relacionadaConIa(id: string, visto: Set<string> = new Set()): boolean {
  const f = porId.get(id);
  if (!f || visto.has(id)) return false;
  visto.add(id);
  if (f.grupo === IA || f.necesitaClave) return true;
  return f.depende ? relacionadaConIa(f.depende, visto) : false;
}

export const RAZON_SIN_IA =
  "Tu emisora dijo que no usa la IA. Se cambia en Configuración → 🧭 Ver otra vez la bienvenida";

const minusculaInicial = (t: string) => (t ? t[0].toLowerCase() + t.slice(1) : t);

/** Why a function is off; the empty text means it is on. An unknown id is on. */
export function razonApagada(id: string, c: ContextoFunciones, visto: Set<string> = new Set()): string {
  const f = porId.get(id);
  if (!f || visto.has(id)) return "";
  visto.add(id);
  if (c.iaBienvenida === false && relacionadaConIa(id)) return RAZON_SIN_IA;
  if (c.operador && c.operador.rol !== "admin" && c.operador.funciones_apagadas.includes(id))
    return `Tu usuario (${c.operador.nombre}) no la tiene permitida. Habla con el administrador`;
  if (f.necesitaClave && !c.tieneClave) return "Necesita tu API key (Configuración → Inteligencia Artificial)";
  if (c.documento.apagadas.includes(id)) return "Apagada en Configuración → Funciones";
  if (f.depende) {
    const otra = razonApagada(f.depende, c, visto);
    if (otra) return `Depende de "${porId.get(f.depende)!.titulo}": ${minusculaInicial(otra)}`;
  }
  return "";
}

export const encendida = (id: string, c: ContextoFunciones) => razonApagada(id, c) === "";

/** Absent functions are never shown; off ones are shown grey only in "gris" mode. */
export const ausente = (id: string, c: ContextoFunciones) => porId.has(id) && c.iaBienvenida === false && relacionadaConIa(id);

export function mostrada(id: string, c: ContextoFunciones): boolean {
  if (ausente(id, c)) return false;
  return encendida(id, c) || c.documento.modo === "gris";
}

export function avisoBloqueo(id: string, razon: string): string {
  return `🔒 ${porId.get(id)?.titulo ?? "Esta función"} está apagada: ${razon}.`;
}

export const tooltipBloqueo = (razon: string) => `🔒 Apagada: ${razon}`;

/** "🎙 Solo lo de Al aire": everything outside the on-air and header groups goes off. */
export const soloAlAire = () => FUNCIONES.filter((f) => f.grupo !== "Al aire" && f.grupo !== "Cabecera").map((f) => f.id);

/** Switching one function in the station's list: never listed twice. */
export function alternarApagada(apagadas: string[], id: string, prender: boolean): string[] {
  const sin = apagadas.filter((x) => x !== id);
  return prender ? sin : [...sin, id];
}

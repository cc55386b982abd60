// The tools the assistant may offer the model: what the model reads about each one, what the
// operator sees, and which of them this station allows right now.

export type Grupo = "mirar" | "programacion" | "listas" | "retransmision" | "aire";

export const GRUPOS: { id: Grupo; titulo: string }[] = [
  { id: "mirar", titulo: "🔎 Mirar (no cambia nada)" },
  { id: "programacion", titulo: "📋 Programación de hoy" },
  { id: "listas", titulo: "🗂 Listas" },
  { id: "retransmision", titulo: "🛰 Retransmisiones" },
  { id: "aire", titulo: "🎙 Al aire" },
];

type Esquema = Record<string, unknown>;
export interface Parametros {
  type: "object";
  properties: Record<string, Esquema>;
  required: string[];
}

export interface Herramienta {
  nombre: string;
  titulo: string;
  grupo: Grupo;
  cambia: boolean;
  funcion?: string;
  descripcion: string;
  parametros: Parametros;
}

/** The record sent to the program with each turn. */
export interface HerramientaIA {
  nombre: string;
  descripcion: string;
  parametros: Parametros;
}

const texto = (descripcion?: string): Esquema => (descripcion ? { type: "string", description: descripcion } : { type: "string" });
const entero = (descripcion?: string): Esquema => (descripcion ? { type: "integer", description: descripcion } : { type: "integer" });
const uno = (...valores: string[]): Esquema => ({ type: "string", enum: valores });
const ids = (): Esquema => ({ type: "array", items: { type: "integer" } });
const objeto = (properties: Record<string, Esquema> = {}, required: string[] = []): Parametros => ({ type: "object", properties, required });

export const HERRAMIENTAS: Herramienta[] = [
  {
    nombre: "ver_estado",
    titulo: "Ver qué suena",
    grupo: "mirar",
    cambia: false,
    descripcion: "Qué suena ahora, qué viene, el modo (automático o manual) y si hay retransmisión.",
    parametros: objeto(),
  },
  {
    nombre: "ver_programacion",
    titulo: "Ver la programación de hoy",
    grupo: "mirar",
    cambia: false,
    descripcion:
      "Las filas de la Lista de Programación de hoy (con su fila_id, hora, título, artista, categoría y duración). Por defecto desde lo que suena.",
    parametros: objeto({ desde: texto("Hora HH:MM desde donde mirar (opcional)"), cantidad: entero("Cuántas filas (máximo 80, por defecto 25)") }),
  },
  {
    nombre: "buscar_canciones",
    titulo: "Buscar canciones",
    grupo: "mirar",
    cambia: false,
    descripcion:
      "Busca en la biblioteca (Música) por texto (título, artista, álbum, género), categoría o artista. Devuelve cancion_id para usar en otras herramientas.",
    parametros: objeto({
      texto: texto(),
      categoria: texto("Nombre de la categoría (Bachata, Jingles...)"),
      artista: texto(),
      limite: entero("Máximo 60, por defecto 25"),
    }),
  },
  {
    nombre: "ver_categorias",
    titulo: "Ver las categorías",
    grupo: "mirar",
    cambia: false,
    descripcion: "Las categorías de Música con su clase (musica, jingle, comercial...) y cuántas canciones tienen.",
    parametros: objeto(),
  },
  {
    nombre: "ver_listas",
    titulo: "Ver las listas",
    grupo: "mirar",
    cambia: false,
    descripcion: "Las Listas de Reproducción guardadas (lista_id, nombre, canciones) y las listas programadas por fecha.",
    parametros: objeto(),
  },
  {
    nombre: "ver_retransmisiones",
    titulo: "Ver las retransmisiones",
    grupo: "mirar",
    cambia: false,
    descripcion: "Las emisoras guardadas para retransmitir (conexion_id) y sus horarios.",
    parametros: objeto(),
  },
  {
    nombre: "poner_en_cola",
    titulo: "Poner canciones en cola",
    grupo: "programacion",
    cambia: true,
    funcion: "cola",
    descripcion:
      "Pone canciones a sonar después de la que suena ('siguiente') o al final de la cola ('final'), respetando jingles y comerciales que ya vienen.",
    parametros: objeto({ cancion_ids: ids(), modo: uno("siguiente", "final") }, ["cancion_ids"]),
  },
  {
    nombre: "agregar_a_programacion",
    titulo: "Agregar a la programación a una hora",
    grupo: "programacion",
    cambia: true,
    descripcion:
      "Mete canciones en la programación de hoy desde una hora. modo 'meter' corre lo que sigue; 'reemplazar' quita lo que había en ese horario. Con 'salida' la lista se repite hasta esa hora.",
    parametros: objeto({ cancion_ids: ids(), hora: texto("HH:MM"), modo: uno("meter", "reemplazar"), salida: texto("HH:MM opcional") }, ["cancion_ids", "hora"]),
  },
  {
    nombre: "quitar_de_programacion",
    titulo: "Quitar filas de la programación",
    grupo: "programacion",
    cambia: true,
    descripcion: "Quita filas de la programación de hoy (por fila_id). Lo que sigue se corre para no dejar huecos.",
    parametros: objeto({ fila_ids: ids() }, ["fila_ids"]),
  },
  {
    nombre: "mover_en_programacion",
    titulo: "Mover una fila",
    grupo: "programacion",
    cambia: true,
    descripcion: "Mueve una fila de la programación hacia arriba o hacia abajo (cambia de lugar con la vecina) tantas veces.",
    parametros: objeto({ fila_id: entero(), direccion: uno("arriba", "abajo"), veces: entero() }, ["fila_id", "direccion"]),
  },
  {
    nombre: "poner_pisadores",
    titulo: "Poner pisadores",
    grupo: "programacion",
    cambia: true,
    funcion: "pisadores",
    descripcion: "Pone los pisadores de la emisora en la programación de hoy, como estén configurados.",
    parametros: objeto(),
  },
  {
    nombre: "crear_lista",
    titulo: "Crear una lista",
    grupo: "listas",
    cambia: true,
    descripcion: "Crea una Lista de Reproducción nueva con esas canciones, en ese orden.",
    parametros: objeto({ nombre: texto(), cancion_ids: ids() }, ["nombre", "cancion_ids"]),
  },
  {
    nombre: "agregar_a_lista",
    titulo: "Agregar canciones a una lista",
    grupo: "listas",
    cambia: true,
    descripcion: "Agrega canciones al final de una Lista de Reproducción que ya existe.",
    parametros: objeto({ lista_id: entero(), cancion_ids: ids() }, ["lista_id", "cancion_ids"]),
  },
  {
    nombre: "programar_lista",
    titulo: "Programar una lista por fecha",
    grupo: "listas",
    cambia: true,
    funcion: "listas_programadas",
    descripcion: "Guarda una lista para que entre sola a la programación en una fecha y hora (y, si se quiere, hasta una hora de salida).",
    parametros: objeto(
      { lista_id: entero(), fecha: texto("AAAA-MM-DD"), hora: texto("HH:MM"), salida: texto("HH:MM opcional"), modo: uno("meter", "reemplazar", "limpiar") },
      ["lista_id", "fecha", "hora"],
    ),
  },
  {
    nombre: "programar_retransmision",
    titulo: "Programar una retransmisión",
    grupo: "retransmision",
    cambia: true,
    funcion: "retransmision",
    descripcion:
      "Programa una retransmisión de una emisora guardada (conexion_id): una vez (fecha), diario, semanal (dias 0=domingo..6=sábado), mensual (dia_mes) o anual (fecha). Uno o varios horarios de entrada y salida.",
    parametros: objeto(
      {
        conexion_id: texto(),
        nombre: texto(),
        frecuencia: uno("una", "diario", "semanal", "mensual", "anual"),
        fecha: texto("AAAA-MM-DD (una vez o anual)"),
        dias: ids(),
        dia_mes: entero(),
        horarios: {
          type: "array",
          items: { type: "object", properties: { entrada: { type: "string" }, salida: { type: "string" } }, required: ["entrada", "salida"] },
        },
        arranque: uno("auto", "aviso"),
        entrada: uno("corte", "esperar"),
      },
      ["conexion_id", "frecuencia", "horarios"],
    ),
  },
  {
    nombre: "retransmitir_ahora",
    titulo: "Retransmitir ahora",
    grupo: "retransmision",
    cambia: true,
    funcion: "retransmision",
    descripcion: "Pone al aire ahora una emisora guardada.",
    parametros: objeto({ conexion_id: texto() }, ["conexion_id"]),
  },
  {
    nombre: "volver_a_la_musica",
    titulo: "Terminar la retransmisión",
    grupo: "retransmision",
    cambia: true,
    funcion: "retransmision",
    descripcion: "Termina la retransmisión que está al aire y vuelve la programación.",
    parametros: objeto(),
  },
  {
    nombre: "cambiar_modo",
    titulo: "Cambiar a Automático o Manual",
    grupo: "aire",
    cambia: true,
    funcion: "automatico",
    descripcion: "Pone ORQUIL en modo automático o manual.",
    parametros: objeto({ modo: uno("automatico", "manual") }, ["modo"]),
  },
  {
    nombre: "decir_hora",
    titulo: "Decir la hora",
    grupo: "aire",
    cambia: true,
    funcion: "hora",
    descripcion: "Dice la hora al aire ahora mismo, encima de la música.",
    parametros: objeto(),
  },
  {
    nombre: "tocar_audio",
    titulo: "Tocar un jingle o efecto",
    grupo: "aire",
    cambia: true,
    funcion: "botonera",
    descripcion: "Toca un audio de la biblioteca (jingle, efecto, promo) encima de lo que suena.",
    parametros: objeto({ cancion_id: entero() }, ["cancion_id"]),
  },
  {
    nombre: "crear_voz",
    titulo: "Crear un audio con voz",
    grupo: "aire",
    cambia: true,
    funcion: "voces_ia",
    descripcion:
      "Convierte un texto en audio con una voz de IA (saludo, oración, promo, cumpleaños) y lo guarda en Música, categoría Voces IA. Escribe tú el texto completo, corto (20 a 60 palabras), listo para leer. Gasta crédito. destino: 'musica' (solo guardar), 'cola' (y ponerlo después de lo que suena) o 'aire' (y tocarlo encima ahora).",
    parametros: objeto(
      {
        texto: texto(),
        titulo: texto(),
        voz: texto("id de la voz, por ejemplo es-DO-RamonaNeural o es-DO-EmilioNeural. Vacío = la de siempre."),
        destino: uno("musica", "cola", "aire"),
      },
      ["texto"],
    ),
  },
];

const porNombre = new Map(HERRAMIENTAS.map((h) => [h.nombre, h]));
export const herramienta = (nombre: string) => porNombre.get(nombre);

export interface Permisos {
  cambios: boolean;
  apagadas: string[];
}

/** `cambios` is off only when stored exactly as false; anything unreadable reads as the default. */
export function leerPermisos(texto: string | null | undefined): Permisos {
  let o: unknown = null;
  try {
    o = texto ? JSON.parse(texto) : null;
  } catch {
    o = null;
  }
  const g = o && typeof o === "object" && !Array.isArray(o) ? (o as Record<string, unknown>) : {};
  const apagadas = Array.isArray(g.apagadas) ? g.apagadas.filter((x): x is string => typeof x === "string") : [];
  return { cambios: g.cambios !== false, apagadas };
}

export function disponible(h: Herramienta, permisos: Permisos, prendida: (id: string) => boolean): boolean {
  if (permisos.apagadas.includes(h.nombre)) return false;
  if (h.cambia && !permisos.cambios) return false;
  return !h.funcion || prendida(h.funcion);
}

export function herramientasDisponibles(permisos: Permisos, prendida: (id: string) => boolean): Herramienta[] {
  return HERRAMIENTAS.filter((h) => disponible(h, permisos, prendida));
}

export const paraEnviar = (h: Herramienta): HerramientaIA => ({ nombre: h.nombre, descripcion: h.descripcion, parametros: h.parametros });

// Where the program's air and microphone are, as the program says (`estado_salida_audio` and
// `orquil://salida-audio`; `estado_microfono` and `orquil://microfono`), and what the status block
// makes of it. The page never judges these by what it last asked for.

export interface SalidaAudio {
  /** The name shown of the card the air plays on; null when no card carries it. */
  tarjeta: string | null;
  id: string | null;
  /** No card sounds: the null output (no sound server), or no output at all. */
  nula: boolean;
  /** On the card the operator chose (with none chosen, on the default one). */
  enElegida: boolean;
  /** The choice as stored. */
  elegida: string | null;
}

export interface MicrofonoPrograma {
  /** The operator has it on: the program keeps it live, or brings it back. */
  encendido: boolean;
  /** Its card captures now and it is in the mix. */
  vivo: boolean;
  /** Why it is on but not live. */
  motivo: string | null;
}

export const MICROFONO_APAGADO: MicrofonoPrograma = { encendido: false, vivo: false, motivo: null };

const texto = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

/** The program's answer read defensively; anything unreadable is null (nothing known). */
export function leerSalidaAudio(v: unknown): SalidaAudio | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (typeof o.nula !== "boolean" || typeof o.en_elegida !== "boolean") return null;
  return { tarjeta: texto(o.tarjeta), id: texto(o.id), nula: o.nula, enElegida: o.en_elegida, elegida: texto(o.elegida) };
}

export function leerMicrofonoPrograma(v: unknown): MicrofonoPrograma | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  if (typeof o.encendido !== "boolean" || typeof o.vivo !== "boolean") return null;
  return { encendido: o.encendido, vivo: o.vivo, motivo: texto(o.motivo) };
}

/** What is wrong with the air's sound, in the operator's words; null when nothing is. */
export function problemaDeAudio(salida: SalidaAudio | null, sinServidor: boolean, microfono: MicrofonoPrograma): string | null {
  if (sinServidor || salida?.nula) return "sale por la salida nula, no suena en ninguna tarjeta";
  if (salida && !salida.enElegida) return `sale por ${salida.tarjeta ?? "otra tarjeta"}, no por la tarjeta elegida`;
  if (microfono.encendido && !microfono.vivo) return `el micrófono no capta${microfono.motivo ? ` (${microfono.motivo})` : ""}`;
  return null;
}

/** The lines of "Estado del Sistema" about the connection and the audio. */
export function lineasEstadoSistema(d: { enLinea: boolean; alAire: boolean; salida: SalidaAudio | null; sinServidor: boolean; microfono: MicrofonoPrograma }): {
  titulo: string;
  audio: string;
} {
  const problema = problemaDeAudio(d.salida, d.sinServidor, d.microfono);
  const titulo = !d.enLinea ? "Revisar conexión" : problema ? "Revisar audio" : "Todo en orden";
  return { titulo, audio: problema ? `⚠ ${problema}` : d.alAire ? "Activo" : "En espera" };
}

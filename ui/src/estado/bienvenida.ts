// The first-run welcome: its document, each choice saved at once, and the finish.
import { signal } from "@preact/signals";
import { anotarFallo } from "./aviso.ts";
import { sobreDefectos, guardarConfig } from "./documentos.ts";
import { bienvenidaIa } from "./estado.ts";
import { invocar } from "../puente/puente.ts";

export type Trabajo = "" | "locutores" | "sola" | "ambas";
export interface DocBienvenida {
  hecha: boolean;
  trabajo: Trabajo;
  ia: boolean | null;
}

export const BIENVENIDA_DEFECTO: DocBienvenida = { hecha: false, trabajo: "", ia: null };
export const TOTAL_PASOS = 7;
export const PASOS = ["Tu emisora", "Cómo trabaja", "Inteligencia Artificial", "Tu música", "Sonido", "Streaming", "Listo"];

/** Null until read: the welcome shows only once the document is known. */
export const bienvenida = signal<DocBienvenida | null>(null);
export const pasoBienvenida = signal(1);

export function leerBienvenida(texto: string | null): DocBienvenida {
  const d = sobreDefectos(BIENVENIDA_DEFECTO, texto);
  return {
    hecha: d.hecha === true,
    trabajo: (["locutores", "sola", "ambas"] as const).find((t) => t === d.trabajo) ?? "",
    ia: d.ia === true || d.ia === false ? d.ia : null,
  };
}

export async function cargarBienvenida(): Promise<void> {
  let texto: string | null = null;
  try {
    const v = await invocar<string | null>("obtener_config_app", { clave: "bienvenida" });
    texto = typeof v === "string" ? v : null;
  } catch (e) {
    anotarFallo("Bienvenida", e);
  }
  const d = leerBienvenida(texto);
  bienvenida.value = d;
  bienvenidaIa.value = d.ia;
}

/** Applies one change and saves the whole document at once. */
export async function cambiarBienvenida(cambios: Partial<DocBienvenida>): Promise<void> {
  const d = { ...(bienvenida.value ?? BIENVENIDA_DEFECTO), ...cambios };
  bienvenida.value = d;
  bienvenidaIa.value = d.ia;
  await guardarConfig("bienvenida", JSON.stringify(d)).catch((e) => anotarFallo("Bienvenida", e));
}

export function verBienvenidaOtraVez(): Promise<void> {
  pasoBienvenida.value = 1;
  return cambiarBienvenida({ hecha: false });
}

/** Automatic play-out only for a station that runs by itself and has something to play today. */
export const pasaAAutomatico = (trabajo: Trabajo, filasHoy: number) => trabajo === "sola" && filasHoy > 0;

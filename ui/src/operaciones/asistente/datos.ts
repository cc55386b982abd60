// Where the assistant's tools read the station from: the page's own stores for what is on air and
// fresh reads of the program for everything a tool may change.
import { controlador, soyControlador } from "../../estado/control.ts";
import { instantanea, valoresEnVivo } from "../en_vivo.ts";
import type { ItemPauta } from "../../estado/pauta.ts";
import { invocar } from "../../puente/puente.ts";
import { reloj } from "../../base/reloj.ts";
import { cargarRetransmisiones, guardarDocRetransmisiones, type DocRetransmisiones } from "../retransmisiones.ts";
import type { Categoria, ListaGuardada, Programada } from "./lectura.ts";
import type { Voz } from "./propuestas.ts";

/** The row on air in today's order, as the on-air cards show it. */
export function filaAlAireAhora(filas: ItemPauta[]): number | null {
  return valoresEnVivo(instantanea.peek(), filas, reloj().ahora()).filaAlAire;
}

/** Empty when this page drives the station; else why an on-air action cannot run here. */
export function alAireSoloAqui(): string {
  if (soyControlador.peek()) return "";
  const quien = controlador.peek().etiqueta;
  return `Esto se hace desde la pantalla que maneja la emisora (${quien ?? "otra pantalla"}). Para hacerlo desde aquí, toca "Tomar el control" abajo.`;
}

const lista = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export async function leerListas(): Promise<ListaGuardada[]> {
  return lista<ListaGuardada>(await invocar("obtener_listas_reproduccion"));
}

export async function leerProgramadas(): Promise<Programada[]> {
  return lista<Programada>(await invocar("obtener_listas_programadas"));
}

export async function leerCategorias(): Promise<Categoria[]> {
  return lista<Categoria>(await invocar("obtener_categorias"));
}

/** The relay settings as stored now (a schedule may have been saved by another page). */
export const leerRelevos = (): Promise<DocRetransmisiones> => cargarRetransmisiones();

/** Saved whole; the relay check of this page reads the new schedules at its next second. */
export const guardarRelevos = (doc: DocRetransmisiones): Promise<void> => guardarDocRetransmisiones(doc);

export interface ConfigVoz {
  proveedor: string;
  voz: string;
  velocidad: number;
  fondo: string;
  nivelFondo: number;
}

export const VOZ_DEFECTO: ConfigVoz = { proveedor: "talleresondia", voz: "es-DO-RamonaNeural", velocidad: 0, fondo: "", nivelFondo: 0.18 };

/** The provider that will really speak (the program decides when the settings leave it open). */
export async function proveedorDeVoz(): Promise<string> {
  try {
    const e = await invocar<{ proveedor?: unknown }>("estado_voz");
    if (e && typeof e.proveedor === "string") return e.proveedor;
  } catch {
    /* the settings' own choice below */
  }
  return (await leerConfigVoz()).proveedor;
}

export async function leerConfigVoz(): Promise<ConfigVoz> {
  const t = await invocar<string | null>("obtener_config_app", { clave: "voz_config" });
  let o: unknown = null;
  try {
    o = typeof t === "string" ? JSON.parse(t) : null;
  } catch {
    o = null;
  }
  const g = o && typeof o === "object" ? (o as Record<string, unknown>) : {};
  const txt = (k: keyof ConfigVoz) => (typeof g[k] === "string" ? (g[k] as string) : (VOZ_DEFECTO[k] as string));
  const num = (k: keyof ConfigVoz) => (typeof g[k] === "number" && Number.isFinite(g[k]) ? (g[k] as number) : (VOZ_DEFECTO[k] as number));
  return { proveedor: txt("proveedor"), voz: txt("voz"), velocidad: num("velocidad"), fondo: txt("fondo"), nivelFondo: num("nivelFondo") };
}

/** The voices the program offers; none when it cannot say (then only the configured one is used). */
export async function leerVoces(): Promise<Voz[]> {
  try {
    return lista<Voz>(await invocar("voces_disponibles")).filter((v) => v && typeof v.id === "string");
  } catch {
    return [];
  }
}

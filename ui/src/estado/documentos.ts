// Settings documents of the page: JSON texts stored whole under one key, read over the page's
// defaults field by field (stored fields win, missing or mistyped ones take the default).
import { anotarFallo } from "./aviso.ts";
import { invocar } from "../puente/puente.ts";

export function sobreDefectos<T extends object>(defectos: T, texto: string | null | undefined): T {
  if (!texto) return { ...defectos };
  let o: unknown;
  try {
    o = JSON.parse(texto);
  } catch (e) {
    anotarFallo("Documento de ajustes ilegible", e);
    return { ...defectos };
  }
  return capaSobre(defectos, o);
}

/** An already parsed value laid over the defaults, by the same field rule. */
export function capaSobre<T extends object>(defectos: T, o: unknown): T {
  if (!o || typeof o !== "object" || Array.isArray(o)) return { ...defectos };
  const r = { ...defectos } as Record<string, unknown>;
  for (const [k, v] of Object.entries(o as Record<string, unknown>)) {
    const d = (defectos as Record<string, unknown>)[k];
    // A stored value of another type than the default's is not taken (null defaults take anything).
    if (d === undefined || d === null || v === null ? true : Array.isArray(d) ? Array.isArray(v) : typeof d === typeof v) r[k] = v;
  }
  return r as T;
}

export async function leerDocumentoApp<T extends object>(clave: string, defectos: T): Promise<T> {
  const v = await invocar<string | null>("obtener_config_app", { clave });
  return sobreDefectos(defectos, typeof v === "string" ? v : null);
}

// The save of each key still on its way. A setting is stored whole under its key, so two saves of
// one key that overtook each other on their way (each request may take its own connection) would
// leave the older one stored: a save waits for the one before it.
const enCamino = new Map<string, Promise<unknown>>();

/** Stores a setting's text; saves of one key reach the program in the order they were made. */
export function guardarConfig(clave: string, valor: string): Promise<unknown> {
  const antes = enCamino.get(clave);
  const enviar = () => invocar("guardar_config_app", { clave, valor });
  const esta = antes ? antes.then(enviar, enviar) : enviar();
  enCamino.set(clave, esta);
  const soltar = () => {
    if (enCamino.get(clave) === esta) enCamino.delete(clave);
  };
  esta.then(soltar, soltar);
  return esta;
}

export function guardarDocumentoApp(clave: string, doc: object): Promise<unknown> {
  return guardarConfig(clave, JSON.stringify(doc));
}

// The page's copies of the saved playlists and of the scheduled playlists. Every command that
// changes them answers the whole list, and that answer replaces the copy here.
import { signal } from "@preact/signals";
import { alCambiar } from "./cambios.ts";
import { invocar } from "../puente/puente.ts";

export interface FilaFormato {
  categoria_id: number;
  cantidad: number;
}
export interface Formato {
  filas: FilaFormato[];
  vueltas: number;
}
export interface ItemLista {
  cancion_id: number;
  categoria: string;
  auto: boolean;
}
export interface ListaReproduccion {
  id: number;
  nombre: string;
  items: ItemLista[];
  formato: Formato | null;
}

export interface ListaProgramada {
  id: number | null;
  lista_id: number;
  lista_nombre: string;
  fecha: string;
  hora: string;
  salida: string | null;
  modo: "meter" | "reemplazar" | "limpiar";
  en_punto: boolean;
  salida_en_punto: boolean;
  estado: "pendiente" | "aplicada" | "vencida";
  nota: string;
}

export const listas = signal<ListaReproduccion[]>([]);
export const programadas = signal<ListaProgramada[]>([]);
/** False until the scheduled playlists were read once: the check never acts on a guess. */
export const programadasCargadas = signal(false);

const esObjeto = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object";

export function fijarListas(v: unknown): ListaReproduccion[] {
  if (!Array.isArray(v)) throw new Error("Respuesta no válida del programa (listas)");
  const r = v
    .filter((l): l is ListaReproduccion => esObjeto(l) && typeof l.id === "number" && typeof l.nombre === "string")
    .map((l) => ({
      ...l,
      items: Array.isArray(l.items) ? l.items.filter((i) => esObjeto(i) && typeof i.cancion_id === "number").map((i) => ({ ...i, auto: i.auto === true })) : [],
      formato: esObjeto(l.formato) && Array.isArray(l.formato.filas) ? l.formato : null,
    }));
  listas.value = r;
  return r;
}

export function fijarProgramadas(v: unknown): ListaProgramada[] {
  if (!Array.isArray(v)) throw new Error("Respuesta no válida del programa (listas programadas)");
  const r = v.filter((p): p is ListaProgramada => esObjeto(p) && typeof p.lista_id === "number" && typeof p.hora === "string" && typeof p.fecha === "string");
  programadas.value = r;
  programadasCargadas.value = true;
  return r;
}

export const cargarListas = async () => fijarListas(await invocar("obtener_listas_reproduccion"));
export const cargarProgramadas = async () => fijarProgramadas(await invocar("obtener_listas_programadas"));
export const cambiarListas = async (nombre: string, args: Record<string, unknown>) => fijarListas(await invocar(nombre, args));
export const cambiarProgramadas = async (nombre: string, args: Record<string, unknown>) => fijarProgramadas(await invocar(nombre, args));

/** Loads both copies and reloads each when another page or a script changes it. */
export function empezarListas(): () => void {
  const fallo = (que: string) => (e: unknown) => console.warn(`[ORQUIL] ${que}: ${e instanceof Error ? e.message : String(e)}`);
  cargarListas().catch(fallo("Listas"));
  cargarProgramadas().catch(fallo("Listas programadas"));
  const a = alCambiar("listas", cargarListas);
  const b = alCambiar("programadas", cargarProgramadas);
  return () => {
    a();
    b();
  };
}

// One page drives the station: this page's lease of the controller role. Only the controller
// runs the automation; the others show the same state and can take over explicitly.
import { computed, signal } from "@preact/signals";
import { anotarFallo, avisarError } from "./aviso.ts";
import { escuchar, invocar, transporteActual } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";

interface EstadoControl {
  paginaId: string | null;
  etiqueta: string | null;
}

function idNuevo(): string {
  const b = new Uint8Array(16);
  globalThis.crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

export const miPagina = idNuevo();
export const controlador = signal<EstadoControl>({ paginaId: null, etiqueta: null });
/** False until the program has said so: a page never drives the station on a guess. */
export const soyControlador = computed(() => controlador.value.paginaId === miPagina);

const etiqueta = () => (transporteActual().esVentana ? "la ventana de ORQUIL" : "un navegador");

function leer(v: unknown): void {
  const o = v as Partial<EstadoControl> | null;
  if (!o || typeof o !== "object") return;
  controlador.value = { paginaId: typeof o.paginaId === "string" ? o.paginaId : null, etiqueta: typeof o.etiqueta === "string" ? o.etiqueta : null };
}

export async function renovarControl(): Promise<void> {
  try {
    leer(await invocar("renovar_control", { paginaId: miPagina, etiqueta: etiqueta() }));
  } catch (e) {
    anotarFallo("Control de la emisora", e);
  }
}

export async function tomarControl(): Promise<void> {
  try {
    leer(await invocar("tomar_control", { paginaId: miPagina, etiqueta: etiqueta() }));
  } catch (e) {
    avisarError(e, "No se pudo tomar el control");
  }
}

export function empezarControl(): () => void {
  const quitar = escuchar("orquil://controlador", leer);
  void renovarControl();
  const parar = reloj().cada(5000, () => void renovarControl());
  const soltar = () => void invocar("soltar_control", { paginaId: miPagina }).catch(() => {});
  globalThis.addEventListener?.("pagehide", soltar);
  return () => {
    quitar();
    parar();
    globalThis.removeEventListener?.("pagehide", soltar);
    soltar();
  };
}

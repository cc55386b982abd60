// The single floating notice: the newest text wins and stays six seconds.
import { signal } from "@preact/signals";
import { reloj } from "../base/reloj.ts";
import { textoError } from "../puente/puente.ts";

export const aviso = signal("");
let cancelar: (() => void) | null = null;

export function mostrarAviso(texto: string): void {
  cancelar?.();
  aviso.value = texto;
  cancelar = reloj().despues(6000, () => {
    aviso.value = "";
    cancelar = null;
  });
}

/** An operator action failed: "⚠ {error}" or "⚠ {contexto}: {error}". */
export function avisarError(e: unknown, contexto?: string): void {
  mostrarAviso(contexto ? `⚠ ${contexto}: ${textoError(e)}` : `⚠ ${textoError(e)}`);
}

/** A background load failed: the console only, the previous state stays. */
export function anotarFallo(que: string, e: unknown): void {
  console.warn(`[ORQUIL] ${que}: ${textoError(e)}`);
}

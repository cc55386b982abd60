// How an editor of the planning and sales screens saves its copy.
import type { Signal } from "@preact/signals";
import { textoError } from "../puente/puente.ts";

/**
 * Saves an editor's copy: on success the editor closes and the status says so; on failure the
 * status shows the program's text and the editor stays open with the copy.
 */
export async function guardarEditor(estado: Signal<string>, guardar: () => Promise<unknown>, cerrar: () => void, exito: string): Promise<void> {
  try {
    await guardar();
    cerrar();
    estado.value = exito;
  } catch (e) {
    estado.value = `⚠ ${textoError(e)}`;
  }
}

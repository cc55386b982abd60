// The running order's row form, one state for the "📋 Pauta de hoy" tab and the side panel; a row's
// ✏ in the Inicio list loads it.
import { signal } from "@preact/signals";
import { cancionPorId } from "./biblioteca.ts";
import { cambiarPauta, type ItemPauta } from "./pauta.ts";
import { filaDeFormulario, FORMULARIO_VACIO, formularioDeFila, type Formulario } from "./pauta_filas.ts";
import { textoError } from "../puente/puente.ts";

/** One form state for the tab and the side panel. */
export const formulario = signal<Formulario>({ ...FORMULARIO_VACIO });
export const estadoFormulario = signal("");

export function editarFila(f: ItemPauta): void {
  formulario.value = formularioDeFila(f);
  estadoFormulario.value = "";
}

export async function guardarFormulario(): Promise<void> {
  const fm = formulario.peek();
  const r = filaDeFormulario(fm, (id) => cancionPorId(id));
  if (!r.ok) {
    estadoFormulario.value = r.error;
    return;
  }
  try {
    await cambiarPauta(fm.id === null ? "crear_item_pauta" : "actualizar_item_pauta", r.args);
    estadoFormulario.value = fm.id === null ? "Bloque agregado a la pauta." : "Bloque actualizado.";
    formulario.value = { ...FORMULARIO_VACIO };
  } catch (e) {
    estadoFormulario.value = `Error al guardar: ${textoError(e)}`;
  }
}

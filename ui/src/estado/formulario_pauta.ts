// The running order's row form, one state for the "📋 Pauta de hoy" tab and the side panel; a row's
// ✏ in the Inicio list loads it.
import { signal } from "@preact/signals";
import { cancionPorId } from "./biblioteca.ts";
import { cambiarPauta, pauta, type ItemPauta } from "./pauta.ts";
import { filaDeFormulario, FORMULARIO_VACIO, formularioDeFila, type Formulario } from "./pauta_filas.ts";
import { textoError } from "../puente/puente.ts";

/** One form state for the tab and the side panel. */
export const formulario = signal<Formulario>({ ...FORMULARIO_VACIO });
export const estadoFormulario = signal("");

export function editarFila(f: ItemPauta): void {
  formulario.value = formularioDeFila(f);
  estadoFormulario.value = "";
}

/** What the form says after changing the song of the row on air: the air is never cut for it. */
export const TEXTO_CAMBIO_AL_AIRE = "Bloque actualizado. La canción que suena sigue hasta su final; el cambio se aplica después de ella.";

/** The form's song change would not reach the air at once: the row is on air with its song. */
export function cambiaCancionAlAire(fm: Formulario, filas: ItemPauta[], filaAlAire: number | null): boolean {
  if (fm.id === null || fm.id !== filaAlAire) return false;
  const antes = filas.find((f) => f.id === fm.id);
  return !!antes && antes.tipo === "cancion" && (fm.tipo !== "cancion" || fm.cancionId !== antes.cancion_id);
}

/** Saves the form; `filaAlAire` is the row on air, whose playing song a change never cuts. */
export async function guardarFormulario(filaAlAire: number | null = null): Promise<void> {
  const fm = formulario.peek();
  const alAire = cambiaCancionAlAire(fm, pauta.peek(), filaAlAire);
  const r = filaDeFormulario(fm, (id) => cancionPorId(id));
  if (!r.ok) {
    estadoFormulario.value = r.error;
    return;
  }
  try {
    await cambiarPauta(fm.id === null ? "crear_item_pauta" : "actualizar_item_pauta", r.args);
    estadoFormulario.value = fm.id === null ? "Bloque agregado a la pauta." : alAire ? TEXTO_CAMBIO_AL_AIRE : "Bloque actualizado.";
    formulario.value = { ...FORMULARIO_VACIO };
  } catch (e) {
    estadoFormulario.value = `Error al guardar: ${textoError(e)}`;
  }
}

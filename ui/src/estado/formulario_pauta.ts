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

/**
 * Whether the form, saved over the row `antes`, changes what the row puts on air: its type, its
 * song, its list's songs or folder (and with them its length). Its time, title, artist, category
 * and transition are only what the list says of it.
 */
export function cambiaLoQueSuena(fm: Formulario, antes: ItemPauta): boolean {
  if (fm.tipo !== antes.tipo) return true;
  if (fm.tipo === "cancion") return fm.cancionId !== antes.cancion_id;
  if (fm.tipo !== "lista") return false;
  if (fm.listaModo === "carpeta") return fm.carpeta.trim() !== (antes.lista_carpeta ?? "");
  return !!antes.lista_carpeta || fm.listaIds.length !== antes.lista_cancion_ids.length || fm.listaIds.some((id, i) => id !== antes.lista_cancion_ids[i]);
}

/** The row on air, when the form holds it with a change of what it puts on air. */
export function cambioAlAire(fm: Formulario, filas: ItemPauta[], filaAlAire: number | null): boolean {
  if (fm.id === null || fm.id !== filaAlAire) return false;
  const antes = filas.find((f) => f.id === fm.id);
  return !!antes && cambiaLoQueSuena(fm, antes);
}

// What airs is what the row and the history say: the engine plays the row's audio as it was when
// the row began, so a change of it could only ever be a lie in the list. It is refused, and the
// form says so before and after saving.
export const AVISO_CAMBIO_AL_AIRE =
  "🔴 Este bloque está sonando: su canción, su lista, su tipo y su duración no se pueden cambiar mientras suena. Agrega lo nuevo como otro bloque, o cámbialo cuando termine.";
export const TEXTO_CAMBIO_AL_AIRE =
  "No se guardó: este bloque está sonando y su canción, su lista, su tipo o su duración no se pueden cambiar mientras suena. Agrega lo nuevo como otro bloque, o cámbialo cuando termine.";

/** Saves the form; `filaAlAire` is the row on air, whose audio a change never touches. */
export async function guardarFormulario(filaAlAire: number | null = null): Promise<void> {
  const fm = formulario.peek();
  const r = filaDeFormulario(fm, (id) => cancionPorId(id));
  if (!r.ok) {
    estadoFormulario.value = r.error;
    return;
  }
  const filas = pauta.peek();
  if (cambioAlAire(fm, filas, filaAlAire)) {
    estadoFormulario.value = TEXTO_CAMBIO_AL_AIRE;
    return;
  }
  // A row whose audio the form leaves as it is keeps its length as stored, and its own file when no
  // library song gives one (a voice-over or a time announcement has none to take it from).
  const antes = fm.id === null ? undefined : filas.find((f) => f.id === fm.id);
  if (antes && !cambiaLoQueSuena(fm, antes)) Object.assign(r.args, { ruta: r.args.ruta ?? antes.ruta, cancionId: antes.cancion_id, duracion: antes.duracion });
  try {
    await cambiarPauta(fm.id === null ? "crear_item_pauta" : "actualizar_item_pauta", r.args);
    estadoFormulario.value = fm.id === null ? "Bloque agregado a la pauta." : "Bloque actualizado.";
    formulario.value = { ...FORMULARIO_VACIO };
  } catch (e) {
    estadoFormulario.value = `Error al guardar: ${textoError(e)}`;
  }
}

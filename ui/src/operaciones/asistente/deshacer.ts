// Undoing a change the assistant made: the action log keeps, with each change, what is needed to
// put things back. Used from the chat's cards and from the log on the AI settings page.
import { signal } from "@preact/signals";
import { fijarModo } from "../../estado/al_aire.ts";
import { anotarFallo, mostrarAviso } from "../../estado/aviso.ts";
import type { CambiosPauta } from "../../estado/edicion_pauta.ts";
import { aplicarCambiosPauta } from "../../estado/edicion_pauta.ts";
import { cambiarPauta, cargarPauta, type ItemPauta } from "../../estado/pauta.ts";
import { invocar, textoError } from "../../puente/puente.ts";
import { reloj } from "../../base/reloj.ts";
import { fechaLocal } from "../../base/tiempo.ts";
import { alAireSoloAqui, filaAlAireAhora, guardarRelevos, leerRelevos } from "./datos.ts";
import { filaQueSigue } from "../../estado/misma_emision.ts";

export interface EntradaRegistroIA {
  id: number;
  ts_ms: number;
  usuario: string;
  herramienta: string;
  detalle: string;
  deshacer: string;
  deshecho: boolean;
}

export type Deshacer =
  | { tipo: "pauta"; foto: ItemPauta[] }
  | { tipo: "lista_borrar"; id: number }
  | { tipo: "lista_items"; id: number; items: unknown[] }
  | { tipo: "programada_borrar"; id: number }
  | { tipo: "relevo_programa_borrar"; id: string }
  | { tipo: "modo"; modo: "automatico" | "manual" };

export const OTRO_DIA = "Ese cambio fue otro día: la programación de hoy ya es otra.";
export const NO_SE_PUEDE = "Esto no se puede deshacer.";

/** The sentence the settings page's confirmation adds before "↩ Sí, deshacer". */
export const avisoAntesDeDeshacer = (herramienta: string) =>
  herramienta.includes("programacion") || herramienta === "poner_en_cola" || herramienta === "poner_pisadores"
    ? "La programación vuelve a como estaba antes de esto. "
    : "";

export interface PlanRestaurar {
  cambios: CambiosPauta;
  /** Snapshot rows that cannot travel in `nuevos`: blocks, list rows, rows without a song. */
  crear: ItemPauta[];
}

const esCancionSuelta = (f: ItemPauta) => f.tipo === "cancion" && !!f.ruta && f.cancion_id !== null;

/**
 * How today's order goes back to a snapshot: rows added since are deleted (never the one on air),
 * rows in both get their old time and transition, rows deleted since are made again.
 */
export function planRestaurar(foto: ItemPauta[], actual: ItemPauta[], filaAlAire: number | null): PlanRestaurar {
  const enFoto = new Map(foto.map((f) => [f.id, f]));
  const enActual = new Set(actual.map((f) => f.id));
  const cambios: CambiosPauta = { eliminar: [], horas: [], nuevos: [], transiciones: [] };
  const crear: ItemPauta[] = [];
  // The row on air came after the snapshot: the snapshot's row of the same audio paired with it in
  // time order is that airing, so the row on air takes its time instead of it coming back anew.
  const alAire = filaAlAire === null || enFoto.has(filaAlAire) ? undefined : actual.find((f) => f.id === filaAlAire);
  const hoy = fechaLocal(reloj().ahora());
  const vuelven = foto.filter((f) => !enActual.has(f.id));
  const k = alAire ? filaQueSigue(actual.filter((f) => !enFoto.has(f.id)), hoy, alAire, vuelven, hoy) : null;
  const suya = k === null ? null : vuelven[k];
  if (alAire && suya) {
    cambios.horas.push({ id: alAire.id, hora: suya.hora });
    cambios.transiciones.push({ id: alAire.id, hora: suya.modo_transicion });
  }
  for (const f of actual) {
    const antes = enFoto.get(f.id);
    if (!antes) {
      if (f.id !== filaAlAire) cambios.eliminar.push(f.id);
      continue;
    }
    cambios.horas.push({ id: f.id, hora: antes.hora });
    cambios.transiciones.push({ id: f.id, hora: antes.modo_transicion });
  }
  for (const f of foto) {
    if (enActual.has(f.id) || f === suya) continue;
    if (esCancionSuelta(f))
      cambios.nuevos.push({ hora: f.hora, titulo: f.titulo, artista: f.artista, categoria: f.categoria, ruta: f.ruta!, cancion_id: f.cancion_id!, duracion: f.duracion ?? 0 });
    else crear.push(f);
  }
  return { cambios, crear };
}

function leerDeshacer(texto: string): Deshacer | null {
  try {
    const o = JSON.parse(texto) as Deshacer;
    return o && typeof o === "object" && typeof o.tipo === "string" ? o : null;
  } catch {
    return null;
  }
}

/** A running-order snapshot taken another day describes another order: it is not put back. */
export function esDeOtroDia(d: Deshacer, tsMs: number, ahoraMs: number): boolean {
  if (d.tipo !== "pauta" || !Array.isArray(d.foto) || d.foto.length === 0 || !d.foto[0]?.hora) return false;
  return fechaLocal(tsMs) !== fechaLocal(ahoraMs);
}

async function restaurarPauta(foto: ItemPauta[]): Promise<void> {
  const actual = await cargarPauta();
  const plan = planRestaurar(foto, actual, filaAlAireAhora(actual));
  await aplicarCambiosPauta(plan.cambios);
  for (const f of plan.crear)
    await cambiarPauta("crear_item_pauta", {
      hora: f.hora,
      titulo: f.titulo,
      artista: f.artista,
      categoria: f.categoria,
      tipo: f.tipo,
      ruta: f.ruta,
      cancionId: f.cancion_id,
      duracion: f.duracion,
      listaCarpeta: f.lista_carpeta,
      modoTransicion: f.modo_transicion,
      listaCancionIds: f.tipo === "lista" && !f.lista_carpeta ? f.lista_cancion_ids : null,
    });
}

/** Carries out one undo; throws with the text to show when it cannot. */
export async function aplicarDeshacer(texto: string, tsMs: number): Promise<void> {
  const d = leerDeshacer(texto);
  if (!d) throw new Error(NO_SE_PUEDE);
  if (esDeOtroDia(d, tsMs, reloj().ahora())) throw new Error(OTRO_DIA);
  switch (d.tipo) {
    case "pauta":
      return restaurarPauta(Array.isArray(d.foto) ? d.foto : []);
    case "lista_borrar":
      await invocar("eliminar_lista_reproduccion", { id: d.id });
      return;
    case "lista_items":
      await invocar("guardar_items_lista_reproduccion", { id: d.id, items: d.items });
      return;
    case "programada_borrar":
      await invocar("eliminar_lista_programada", { id: d.id });
      return;
    case "relevo_programa_borrar": {
      const doc = await leerRelevos();
      await guardarRelevos({ ...doc, programas: doc.programas.filter((p) => p.id !== d.id) });
      return;
    }
    case "modo": {
      const fuera = alAireSoloAqui();
      if (fuera) throw new Error(fuera);
      fijarModo(d.modo === "automatico" ? "automatico" : "manual");
      return;
    }
    default:
      throw new Error(NO_SE_PUEDE);
  }
}

/** The log as last read (newest first). */
export const registroIa = signal<EntradaRegistroIA[]>([]);

export async function cargarRegistroIa(limite = 100): Promise<EntradaRegistroIA[]> {
  const v = await invocar<EntradaRegistroIA[]>("obtener_ia_registro", { limite });
  registroIa.value = Array.isArray(v) ? v : [];
  return registroIa.value;
}

const alDeshacer = new Set<(id: number) => void>();
/** The chat marks its cards of an entry when that entry is undone, wherever the undo came from. */
export function cuandoSeDeshaga(fn: (id: number) => void): () => void {
  alDeshacer.add(fn);
  return () => void alDeshacer.delete(fn);
}

/** Undoes a log entry and marks it; answers whether it was undone. Failures become the notice. */
export async function deshacerEntrada(e: EntradaRegistroIA): Promise<boolean> {
  try {
    await aplicarDeshacer(e.deshacer, e.ts_ms);
    await invocar("marcar_ia_deshecho", { id: e.id });
  } catch (err) {
    mostrarAviso(`⚠ No se pudo deshacer: ${textoError(err)}`);
    return false;
  }
  mostrarAviso("↩ Deshecho.");
  for (const fn of [...alDeshacer]) fn(e.id);
  await cargarRegistroIa().catch((err) => anotarFallo("Lo que hizo la IA", err));
  return true;
}

/** From a chat card: the entry from the loaded log, or from a fresh read when it is not there. */
export async function deshacerPorId(id: number): Promise<boolean> {
  let e = registroIa.peek().find((x) => x.id === id);
  if (!e) {
    try {
      e = (await cargarRegistroIa(100)).find((x) => x.id === id);
    } catch (err) {
      mostrarAviso(`⚠ No se pudo deshacer: ${textoError(err)}`);
      return false;
    }
  }
  if (!e || e.deshecho) return false;
  return deshacerEntrada(e);
}

// The Final Log tab's working copy of one date's log: loading, generating, editing in the page,
// saving, validating, approving, correcting and putting it on air. Edits change only the copy
// until "💾 Guardar cambios"; choosing another date with unsaved edits takes a second click.
import { signal } from "@preact/signals";
import { categoriaDeClase, type Cancion } from "./cancion.ts";
import { fijarLogsGuardados, logsGuardados } from "./programacion.ts";
import { fijarPauta, pauta, type ItemPauta } from "./pauta.ts";
import { ordenDelDia } from "./orden_del_dia.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { aSegundos, desfaseZona, fechaLocal } from "../base/tiempo.ts";
import { contar, hora12 } from "../base/textos.ts";
import { anotarFallo } from "./aviso.ts";
import { guardarConfig } from "./documentos.ts";

export interface ItemLog {
  hora: string;
  bloque_hora: number;
  titulo: string;
  artista: string;
  categoria: string;
  categoria_musical: string | null;
  tipo: string;
  ruta: string | null;
  cancion_id: number | null;
  duracion: number;
  clock: string;
  avisos: string[];
  motivo: string;
  evento: boolean;
  hora_fija: number | null;
  modo: string;
  corte?: string | null;
  campana_id?: number | null;
  campana?: string | null;
  cliente?: string | null;
}

export interface ResumenHora {
  hora: number;
  clock: string | null;
  color: string | null;
  programa: string | null;
  programa_color: string | null;
  objetivo_seg: number;
  real_seg?: number;
  avisos: string[];
}

export interface LogFinal {
  fecha: string;
  items: ItemLog[];
  resumen: ResumenHora[];
  editado: boolean;
  aprobado: boolean;
  aprobado_ms: number | null;
}

/** The shown date; set to today when the tab is first entered. */
export const fechaLog = signal("");
export const logFinal = signal<LogFinal | null>(null);
export const sinGuardar = signal(false);
export const ocupado = signal(false);
export const generando = signal(false);
export const estadoLog = signal("");
export const cambiosAutocorreccion = signal<string[] | null>(null);
/** The date chosen once while edits were unsaved; choosing it again drops them. */
const fechaPorConfirmar = signal<string | null>(null);

const hoy = () => fechaLocal(reloj().ahora());
const offsetMin = () => desfaseZona(new Date(reloj().ahora()));

function leerLog(v: unknown): LogFinal | null {
  if (v === null || v === undefined) return null;
  const o = v as LogFinal;
  if (typeof o !== "object" || typeof o.fecha !== "string" || !Array.isArray(o.items)) throw new Error("Respuesta no válida del programa (Final Log)");
  return { ...o, resumen: Array.isArray(o.resumen) ? o.resumen : [] };
}

/** A stored log whose list has items the program could not read comes back empty. */
export const logDanado = (l: LogFinal | null) =>
  !!l && l.items.length === 0 && logsGuardados.value.some((g) => g.fecha === l.fecha && g.elementos > 0);

export const TEXTO_DANADO = "⚠ El Final Log guardado de ese día está dañado y no se puede leer; genéralo de nuevo.";

async function recargarLista(): Promise<void> {
  await invocar("listar_logs_finales").then(fijarLogsGuardados, (e) => anotarFallo("Final Logs", e));
}

export async function cargarLog(fecha: string): Promise<void> {
  fechaLog.value = fecha;
  fechaPorConfirmar.value = null;
  sinGuardar.value = false;
  estadoLog.value = "";
  cambiosAutocorreccion.value = null;
  try {
    const l = leerLog(await invocar("obtener_log_final", { fecha }));
    if (fechaLog.peek() !== fecha) return;
    logFinal.value = l;
    if (logDanado(l)) estadoLog.value = TEXTO_DANADO;
  } catch (e) {
    logFinal.value = null;
    estadoLog.value = `⚠ ${textoError(e)}`;
  }
}

/** Another date: with unsaved edits the first choice only warns; the same choice again goes ahead. */
export async function elegirFecha(fecha: string): Promise<boolean> {
  if (!fecha || fecha === fechaLog.peek()) return false;
  if (sinGuardar.peek() && fechaPorConfirmar.peek() !== fecha) {
    fechaPorConfirmar.value = fecha;
    estadoLog.value = "⚠ Tienes cambios sin guardar en este Final Log. Vuelve a elegir esa fecha para descartarlos, o dale a 💾 Guardar cambios.";
    return false;
  }
  await cargarLog(fecha);
  return true;
}

/** The first hour to generate: the next one for today (refused from 23:00), else midnight. */
export function horaInicial(fecha: string, ahoraMs: number): { ok: true; hora: number } | { ok: false; error: string } {
  if (fecha !== fechaLocal(ahoraMs)) return { ok: true, hora: 0 };
  const h = new Date(ahoraMs).getHours();
  if (h >= 23) return { ok: false, error: "⚠ Ya casi termina el día: genera el de mañana." };
  return { ok: true, hora: h + 1 };
}

async function trabajar(fn: () => Promise<void>): Promise<void> {
  if (ocupado.peek()) return;
  ocupado.value = true;
  try {
    await fn();
  } catch (e) {
    estadoLog.value = `⚠ ${textoError(e)}`;
  } finally {
    ocupado.value = false;
  }
}

export function generarLog(): Promise<void> {
  const fecha = fechaLog.peek();
  const ahora = reloj().ahora();
  const inicio = horaInicial(fecha, ahora);
  if (!inicio.ok) {
    estadoLog.value = inicio.error;
    return Promise.resolve();
  }
  generando.value = true;
  return trabajar(async () => {
    try {
      const l = leerLog(await invocar("generar_log_final", { fecha, desdeHora: inicio.hora, offsetMin: offsetMin(), reloj_ms: Math.round(ahora) }));
      logFinal.value = l;
      sinGuardar.value = false;
      cambiosAutocorreccion.value = null;
      await recargarLista();
      const horas = new Set((l?.resumen ?? []).filter((r) => r.clock).map((r) => r.hora));
      estadoLog.value =
        horas.size === 0
          ? "⚠ Ninguna hora de ese día tiene Clock. Asígnalos en la pestaña Semana y fechas."
          : `✅ Final Log listo: ${l?.items.length ?? 0} elementos en ${contar(horas.size, "hora", "horas")}` +
            (fecha === hoy() ? ` (desde las ${hora12(inicio.hora)})` : "") +
            ".";
    } finally {
      generando.value = false;
    }
  });
}

async function guardarSiHaceFalta(): Promise<void> {
  const l = logFinal.peek();
  if (!l || !sinGuardar.peek()) return;
  // An unreadable stored log is never replaced by the empty copy the page got for it.
  if (l.items.length === 0 && logDanado(l)) throw new Error(TEXTO_DANADO.slice(2));
  logFinal.value = leerLog(await invocar("guardar_log_final", { fecha: l.fecha, items: l.items, offsetMin: offsetMin() }));
  sinGuardar.value = false;
  fechaPorConfirmar.value = null;
}

export const guardarCambios = () =>
  trabajar(async () => {
    await guardarSiHaceFalta();
    estadoLog.value = "✅ Cambios guardados (las horas se recalcularon solas)";
  });

/** Warnings of a log: items with warnings plus the warnings of hours with a clock. */
export function contarAvisos(l: LogFinal): number {
  return l.items.filter((i) => i.avisos.length > 0).length + l.resumen.filter((r) => r.clock).reduce((s, r) => s + r.avisos.length, 0);
}

export const validarLog = () =>
  trabajar(async () => {
    await guardarSiHaceFalta();
    const l = leerLog(await invocar("validar_log_final", { fecha: fechaLog.peek(), offsetMin: offsetMin() }));
    if (l) logFinal.value = l;
    const n = l ? contarAvisos(l) : 0;
    estadoLog.value = n === 0 ? "✅ Revisado: todo cumple las reglas y el tiempo de cada hora." : `⚠ Revisado: hay ${n} avisos. Puedes probar 🛠 Autocorregir.`;
  });

export const aprobarLog = (aprobar: boolean) =>
  trabajar(async () => {
    await guardarSiHaceFalta();
    const l = leerLog(await invocar("aprobar_log_final", { fecha: fechaLog.peek(), aprobar }));
    if (l) logFinal.value = l;
    await recargarLista();
    estadoLog.value = aprobar ? "✅ Final Log aprobado. Si lo cambias, hay que volver a aprobarlo." : "Se quitó la aprobación.";
  });

export const autocorregirLog = () =>
  trabajar(async () => {
    await guardarSiHaceFalta();
    const r = (await invocar("autocorregir_log_final", { fecha: fechaLog.peek(), offsetMin: offsetMin() })) as { log?: unknown; cambios?: unknown };
    const l = leerLog(r?.log);
    if (l) logFinal.value = l;
    const cambios = Array.isArray(r?.cambios) ? r.cambios.map(String) : [];
    cambiosAutocorreccion.value = cambios.length ? cambios : null;
    estadoLog.value =
      cambios.length === 0
        ? "🛠 No hizo falta cambiar nada (o no había cambios que mejoraran)."
        : `🛠 Autocorrección lista: ${contar(cambios.length, "cambio", "cambios")}. Revísalos abajo.`;
  });

// ---- Edits of the copy ----

function cambiarItems(f: (items: ItemLog[]) => ItemLog[] | null): void {
  const l = logFinal.peek();
  if (!l) return;
  const items = f(l.items);
  if (!items) return;
  logFinal.value = { ...l, items };
  sinGuardar.value = true;
}

/** Moves an item one place within its hour block; null when it cannot move. */
export function moverItem(items: ItemLog[], i: number, paso: -1 | 1): ItemLog[] | null {
  const j = i + paso;
  if (i < 0 || i >= items.length || j < 0 || j >= items.length) return null;
  if (items[i].bloque_hora !== items[j].bloque_hora) return null;
  const r = items.slice();
  [r[i], r[j]] = [r[j], r[i]];
  return r;
}

/** A song put in by hand in the log. */
export function itemDeCancion(c: Cancion, base: Pick<ItemLog, "hora" | "bloque_hora" | "clock">): ItemLog {
  return {
    hora: base.hora,
    bloque_hora: base.bloque_hora,
    titulo: c.titulo,
    artista: c.artista,
    categoria: categoriaDeClase(c.categoria_clase),
    categoria_musical: c.categoria ?? null,
    tipo: "cancion",
    ruta: c.ruta,
    cancion_id: c.id,
    duracion: typeof c.duracion === "number" && Number.isFinite(c.duracion) ? c.duracion : 0,
    clock: base.clock,
    avisos: [],
    motivo: "Puesta a mano en el Final Log.",
    evento: false,
    hora_fija: null,
    modo: "",
  };
}

/** Inserts before the first item of a later hour, or at the end. */
export function insertarEnHora(items: ItemLog[], hora: number, item: ItemLog): ItemLog[] {
  const i = items.findIndex((x) => x.bloque_hora > hora);
  const r = items.slice();
  r.splice(i < 0 ? r.length : i, 0, item);
  return r;
}

export const subir = (i: number) => cambiarItems((items) => moverItem(items, i, -1));
export const bajar = (i: number) => cambiarItems((items) => moverItem(items, i, 1));
export const quitarItem = (i: number) => cambiarItems((items) => items.filter((_, k) => k !== i));
export const cambiarCancion = (i: number, c: Cancion) =>
  cambiarItems((items) => items.map((x, k) => (k === i ? itemDeCancion(c, x) : x)));
/** The items with a song added at the end of an hour. It takes that hour's own clock (none when the
 * hour has none), which tells the correction what the hour fills with. */
export function conCancionEnHora(items: ItemLog[], resumen: ResumenHora[], hora: number, c: Cancion): ItemLog[] {
  const antes = items.filter((x) => x.bloque_hora <= hora).pop();
  const horaTexto = `${String(hora).padStart(2, "0")}:00:00`;
  const clock = resumen.find((r) => r.hora === hora)?.clock ?? "";
  return insertarEnHora(items, hora, itemDeCancion(c, { hora: antes?.hora ?? horaTexto, bloque_hora: hora, clock }));
}
export const agregarCancion = (hora: number, c: Cancion) =>
  cambiarItems((items) => conCancionEnHora(items, logFinal.peek()?.resumen ?? [], hora, c));

/** The hours shown: those of the summary and of the items, ascending. */
export const horasDelLog = (l: LogFinal) => [...new Set([...l.resumen.map((r) => r.hora), ...l.items.map((i) => i.bloque_hora)])].sort((a, b) => a - b);

// ---- On air ----

/** The items that a cutting event interrupts: for each such event, the item that sounds when it comes
 * in, which is the one starting last before the event's time (the running order plays rows by time,
 * whatever place an edit left them in the list). */
export function itemsQueSeCortan(items: ItemLog[]): Set<number> {
  const inicios = items.map((i) => aSegundos(i.hora));
  const r = new Set<number>();
  items.forEach((ev, k) => {
    if (!ev.evento || ev.modo !== "corte") return;
    let suena = -1;
    inicios.forEach((s, j) => {
      if (j !== k && s < inicios[k] && (suena < 0 || s >= inicios[suena])) suena = j;
    });
    if (suena >= 0) r.add(suena);
  });
  return r;
}

/**
 * The log's rows as today's running-order rows (new ids), after today's rows that start before it,
 * sent back exactly as they are: the program keeps those rows, ids included, so what plays now
 * plays on and nothing that already sounded enters again.
 */
export function filasDelLog(l: LogFinal, actuales: ItemPauta[]): ItemPauta[] {
  const primera = l.items.length ? aSegundos(l.items[0].hora) : NaN;
  const guardadas = actuales.filter((f) => aSegundos(f.hora) < primera);
  const cortadas = itemsQueSeCortan(l.items);
  const nuevas = l.items.map((i, k) => ({
    id: -(k + 1),
    hora: i.hora,
    titulo: i.titulo,
    artista: i.artista,
    categoria: i.categoria,
    tipo: i.tipo,
    ruta: i.ruta,
    cancion_id: i.cancion_id,
    duracion: i.duracion,
    lista_carpeta: null,
    lista_cancion_ids: [],
    modo_transicion: cortadas.has(k) ? "corte" : "esperar_fin",
  }));
  return [...guardadas, ...nuevas];
}

/** Makes the log today's running order from its first time on: the order is today's from then on. */
export async function aplicarLogAlAire(l: LogFinal): Promise<void> {
  fijarPauta(await invocar("aplicar_pauta_generada", { items: filasDelLog(l, pauta.peek()) }));
  ordenDelDia.value = "hoy";
  await guardarConfig("log_cargado_fecha", l.fecha);
}

export const ponerAlAire = () =>
  trabajar(async () => {
    await guardarSiHaceFalta();
    const l = logFinal.peek();
    if (!l) return;
    try {
      await aplicarLogAlAire(l);
    } catch (e) {
      estadoLog.value = `⚠ No se pudo poner el Final Log al aire: ${textoError(e)}`;
      return;
    }
    estadoLog.value = "📡 El Final Log ya es la programación de hoy (lo de horas anteriores se dejó igual)";
  });

// Changing what goes on air at a time without the operator: placing a set of songs into today's
// running order at a time (`programarCanciones`, also used by the add dialog and the assistant),
// saved playlists scheduled for a date entering shortly before their time, and the "Modo 24/7"
// that puts the day's final log on air at load and at each change of date.
import { anotarFallo, mostrarAviso } from "../estado/aviso.ts";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { duracionUtil, type Cancion } from "../estado/cancion.ts";
import { aplicarCambiosPauta, type CambiosPauta } from "../estado/edicion_pauta.ts";
import { cambiarListas, cambiarProgramadas, listas, programadas, programadasCargadas, type ListaProgramada, type ListaReproduccion } from "../estado/listas.ts";
import { motor } from "./motor_auto.ts";
import { modoAlAire } from "../estado/al_aire.ts";
import { pauta, type ItemPauta } from "../estado/pauta.ts";
import { ordenDelDia } from "../estado/orden_del_dia.ts";
import { finProgramacion } from "../estado/pauta_filas.ts";
import { aplicarLogAlAire, type LogFinal } from "../estado/log_final.ts";
import { listaPisadores, configPisadores } from "./elementos.ts";
import { ordenarPisadores } from "./pisadores.ts";
import { prendida } from "../estado/sesion.ts";
import { anunciarCargaDiaria, controlador } from "../estado/control.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { pulso, reloj } from "../base/reloj.ts";
import { aHora, aHoraMinuto, aSegundos, DIA, desfaseZona, fechaLocal, segundoDelDia } from "../base/tiempo.ts";
import { segun } from "../base/textos.ts";

export interface OpcionesProgramar {
  modo: "reemplazar" | "limpiar" | "meter";
  enPunto: boolean;
  salida: string | null;
  salidaEnPunto: boolean;
}

/** The options the dialogs start with. */
export const OPCIONES_DEFECTO: OpcionesProgramar = { modo: "reemplazar", enPunto: false, salida: null, salidaEnPunto: true };

/** Switching the exit on proposes the start of the hour two hours after the current one. */
export function salidaPropuesta(ahora: number): string {
  return aHora(Math.min(DIA - 1, (Math.floor(ahora / 3600) + 2) * 3600));
}

export interface ItemProgramar {
  cancion: Cancion;
  categoria: string;
}

export type PlanProgramar =
  | { ok: false; error: string }
  | { ok: true; cambios: CambiosPauta; entrada: number; fin: number; hechas: number; pasadas: number; aviso: string; ultima: { hora: string; cancion_id: number } | null };

const MAX_FILAS = 2000;
const canciones = (n: number) => (n === 1 ? "canción" : "canciones");

/**
 * The batch that places the songs at `hora` (or at the end of the order), and the toast that tells
 * what happened. `ahora` is the second of the day; `alAire` the row on air, never touched.
 */
export function planProgramar(
  filas: ItemPauta[],
  items: ItemProgramar[],
  hora: string | null,
  op: OpcionesProgramar,
  ahora: number,
  alAire: number | null,
): PlanProgramar | null {
  if (items.length === 0) return null;
  let a = aSegundos(hora ?? finProgramacion(filas, ahora));
  let tarde = false;
  if (!Number.isFinite(a) || a < Math.floor(ahora)) {
    a = Math.floor(ahora) + 5;
    tarde = true;
  }
  const s = op.salida ? aSegundos(op.salida) : null;
  if (s !== null && (!Number.isFinite(s) || s <= a + 30)) return { ok: false, error: "⚠ La hora de salida tiene que ser después de la hora de entrada." };

  const nuevos: CambiosPauta["nuevos"] = [];
  let l = a;
  let tomados = 0;
  let vueltas = 0;
  let medianoche = false;
  for (;;) {
    if (s === null ? tomados >= items.length : l >= s - 5) break;
    if (l >= DIA) {
      medianoche = true;
      break;
    }
    if (nuevos.length >= MAX_FILAS) break;
    const k = tomados % items.length;
    if (k === 0 && tomados > 0) vueltas++;
    const { cancion: c, categoria } = items[k];
    const util = duracionUtil(c);
    nuevos.push({ hora: aHora(l), titulo: c.titulo, artista: c.artista || "—", categoria, ruta: c.ruta, cancion_id: c.id, duracion: util });
    l += Math.max(1, Math.round(util));
    tomados++;
  }
  const d = s ?? l;

  const eliminar: number[] = [];
  const horas: { id: number; hora: string }[] = [];
  const borradas = new Set<number>();
  const borrar = (f: ItemPauta) => {
    eliminar.push(f.id);
    borradas.add(f.id);
  };
  if (op.modo === "limpiar") {
    for (const f of filas) if (f.id !== alAire) borrar(f);
  } else if (op.modo === "reemplazar") {
    for (const f of filas) {
      const t = aSegundos(f.hora);
      if (f.id !== alAire && t >= a && t < d) borrar(f);
    }
    const siguiente = filas.find((f) => !borradas.has(f.id) && aSegundos(f.hora) >= d);
    if (siguiente) {
      const t = aSegundos(siguiente.hora);
      if (t !== d && t - d < 900) horas.push({ id: siguiente.id, hora: aHora(d) });
    }
  } else {
    for (const f of filas) {
      const t = aSegundos(f.hora);
      if (f.id === alAire || !(t >= a)) continue;
      const nueva = t + (d - a);
      if (nueva >= DIA) borrar(f);
      else horas.push({ id: f.id, hora: aHora(nueva) });
    }
  }
  let previa: ItemPauta | undefined;
  for (const f of filas) if (!borradas.has(f.id) && aSegundos(f.hora) < a) previa = f;
  const transiciones = previa ? [{ id: previa.id, hora: op.enPunto ? "corte" : previa.modo_transicion }] : [];

  const partes = [`✅ Programado de ${aHoraMinuto(a)} a ${aHoraMinuto(Math.min(d, DIA - 1))}: ${nuevos.length} ${canciones(nuevos.length)}${vueltas > 0 ? ` (la lista se repite ${vueltas + 1} veces)` : ""}`];
  if (tarde) partes.push("· esa hora ya había pasado: empieza ahora");
  if (op.modo === "limpiar") partes.push("· se borró la programación anterior");
  if (op.modo === "reemplazar" && eliminar.length > 0) partes.push(`· ${segun(eliminar.length, "se quitó", "se quitaron")} ${eliminar.length} ${segun(eliminar.length, "fila", "filas")} de ese horario`);
  if (op.modo === "meter" && horas.length > 0) partes.push(`· ${horas.length} ${segun(horas.length, "fila se corrió", "filas se corrieron")} para después`);
  const pasadas = op.modo === "meter" ? eliminar.length : 0;
  if (pasadas > 0) partes.push(`· ${pasadas} ${segun(pasadas, "fila pasaba", "filas pasaban")} de la medianoche y ${segun(pasadas, "se quitó", "se quitaron")}`);
  if (op.enPunto && previa) partes.push("· entra en punto");
  if (op.modo === "limpiar" && s !== null) partes.push("· después de la salida no queda nada programado");
  if (medianoche) partes.push("· lo que pasaba de la medianoche no se programó");
  const u = nuevos[nuevos.length - 1];
  return {
    ok: true,
    cambios: { eliminar, horas, nuevos, transiciones },
    entrada: a,
    fin: d,
    hechas: nuevos.length,
    pasadas,
    aviso: partes.join(" "),
    ultima: s !== null && op.salidaEnPunto !== false && u ? { hora: u.hora, cancion_id: u.cancion_id } : null,
  };
}

/** `pasadas`: later rows pushed past midnight and taken out. */
export type Resultado = { ok: true; hechas: number; pasadas?: number } | { ok: false; error: string };

/** The row on air, never deleted nor moved by an insertion. */
export function filaAlAireActual(): number | null {
  return modoAlAire.peek() === "automatico" ? motor.peek().filaActual : null;
}

/**
 * Places the songs into today's running order. A failure is shown and answered, so a caller
 * (a scheduled playlist) never takes it for an entry.
 */
export async function programarCanciones(items: ItemProgramar[], hora: string | null, opciones: Partial<OpcionesProgramar> = {}): Promise<Resultado> {
  const op: OpcionesProgramar = { modo: "meter", enPunto: false, salida: null, salidaEnPunto: true, ...opciones };
  const plan = planProgramar(pauta.peek(), items, hora, op, segundoDelDia(reloj().ahora()), filaAlAireActual());
  if (!plan) return { ok: true, hechas: 0 };
  if (!plan.ok) {
    mostrarAviso(plan.error);
    return { ok: false, error: plan.error.replace(/^⚠ /, "") };
  }
  try {
    const filas = await aplicarCambiosPauta(plan.cambios);
    if (plan.ultima) {
      const u = plan.ultima;
      const ultima = [...filas].reverse().find((f) => f.hora === u.hora && f.cancion_id === u.cancion_id);
      if (ultima) await aplicarCambiosPauta({ eliminar: [], horas: [], nuevos: [], transiciones: [{ id: ultima.id, hora: "corte" }] });
    }
  } catch (e) {
    const error = textoError(e);
    mostrarAviso(`⚠ Error al agregar a la programación: ${error}`);
    return { ok: false, error };
  }
  const pis = configPisadores.peek();
  if (plan.hechas > 0 && prendida("pisadores") && pis.agregarSolo && pis.modo !== "manual" && pis.comoSuena === "entre" && listaPisadores().length > 0) {
    try {
      await ordenarPisadores(pauta.peek(), "auto");
    } catch (e) {
      anotarFallo("Pisadores", e);
    }
  }
  if (plan.hechas > 0) mostrarAviso(plan.aviso);
  return { ok: true, hechas: plan.hechas, pasadas: plan.pasadas };
}

const DIAS = ["dom", "lun", "mar", "mié", "jue", "vie", "sáb"];
const MESES = ["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"];
/** "YYYY-MM-DD" as a short weekday, day and month ("vie 16 ene"). */
export function fechaCorta(fecha: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(fecha);
  if (!m) return fecha;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return `${DIAS[d.getDay()]} ${d.getDate()} ${MESES[d.getMonth()]}`;
}

/** Saves a scheduled playlist with the options; answers whether it was saved. */
export async function guardarProgramada(lista: ListaReproduccion, fecha: string, hora: string, op: OpcionesProgramar): Promise<boolean> {
  if (lista.items.length === 0) {
    mostrarAviso("⚠ Esa lista no tiene canciones.");
    return false;
  }
  const h = hora.length === 5 ? `${hora}:00` : hora;
  try {
    await cambiarProgramadas("guardar_lista_programada", {
      programada: { id: null, lista_id: lista.id, fecha, hora: h, salida: op.salida, modo: op.modo, en_punto: op.enPunto, salida_en_punto: op.salidaEnPunto },
    });
  } catch (e) {
    mostrarAviso(`⚠ No se pudo guardar: ${textoError(e)}`);
    return false;
  }
  const hoy = fechaLocal(reloj().ahora());
  const cuando = fecha === hoy ? "hoy" : `el ${fechaCorta(fecha)}`;
  const sale = op.salida ? ` y sale a las ${op.salida.slice(0, 5)}` : "";
  mostrarAviso(`📅 Guardada: "${lista.nombre}" entra ${cuando} a las ${h.slice(0, 5)}${sale}. La Lista de Programación no se toca hasta esa hora.`);
  return true;
}

// The scheduled-playlist check.
const atendidas = new Set<number>();
let cargaPagina = 0;
/** The page's load moment: the check waits 4 s after it. */
export function reiniciarVigilancia(ahoraMs: number): void {
  cargaPagina = ahoraMs;
  atendidas.clear();
}

const largoLista = (l: ListaReproduccion) => l.items.reduce((a, i) => a + (cancionPorId(i.cancion_id)?.duracion ?? 0), 0);

async function marcar(p: ListaProgramada, estado: "vencida" | "aplicada", nota: string): Promise<void> {
  try {
    await cambiarProgramadas("marcar_lista_programada", { id: p.id, estado, nota });
  } catch (e) {
    anotarFallo("Lista programada", e);
  }
}

/** Fills a format playlist again; on failure the old items are used. */
async function rellenar(l: ListaReproduccion): Promise<ListaReproduccion> {
  if (!l.formato || l.formato.filas.length === 0) return l;
  try {
    const nuevas = await cambiarListas("llenar_formato_lista", { id: l.id, offsetMin: desfaseZona(new Date(reloj().ahora())) });
    return nuevas.find((x) => x.id === l.id) ?? l;
  } catch (e) {
    mostrarAviso(`⚠ ${textoError(e)}`);
    return l;
  }
}

/** Lets a scheduled playlist in: a failed insertion is marked "vencida" with its error, never "aplicada". */
async function entrar(p: ListaProgramada, l: ListaReproduccion): Promise<void> {
  const llena = await rellenar(l);
  const items = llena.items.flatMap((i) => {
    const c = cancionPorId(i.cancion_id);
    return c ? [{ cancion: c, categoria: i.categoria }] : [];
  });
  const r = await programarCanciones(items, p.hora, { modo: p.modo, enPunto: p.en_punto, salida: p.salida, salidaEnPunto: p.salida_en_punto });
  if (!r.ok) return marcar(p, "vencida", r.error);
  await marcar(p, "aplicada", "");
  mostrarAviso(`📅 Entró la lista "${l.nombre}" programada para las ${p.hora.slice(0, 5)}.`);
}

/** One pass of the check, every second on the controlling page. */
export async function vigilarProgramadas(ahoraMs: number, permitido: boolean): Promise<void> {
  if (!permitido || !programadasCargadas.peek() || biblioteca.peek().lista.length === 0 || ahoraMs - cargaPagina < 4000) return;
  const hoy = fechaLocal(ahoraMs);
  const ahora = segundoDelDia(ahoraMs);
  const porId = new Map(listas.peek().map((l) => [l.id, l]));
  for (const p of programadas.peek()) {
    if (p.estado !== "pendiente" || p.id === null || atendidas.has(p.id)) continue;
    const l = porId.get(p.lista_id);
    if (p.fecha > hoy || !l) continue;
    const a = aSegundos(p.hora);
    const s = p.salida ? aSegundos(p.salida) : a + Math.max(60, Math.round(largoLista(l)));
    if (p.fecha < hoy || ahora >= s || l.items.length === 0) {
      atendidas.add(p.id);
      await marcar(p, "vencida", l.items.length === 0 ? "la lista estaba vacía" : "la hora pasó con ORQUIL cerrado");
      continue;
    }
    if (ahora >= a - 90) {
      atendidas.add(p.id);
      await entrar(p, l);
    }
  }
}

// The final log on air.
/** Makes a final log today's running order; answers whether it did. */
export async function ponerLogAlAire(log: LogFinal): Promise<boolean> {
  try {
    await aplicarLogAlAire(log);
    return true;
  } catch (e) {
    mostrarAviso(`⚠ No se pudo poner el Final Log al aire: ${textoError(e)}`);
    return false;
  }
}

const leerTexto = async (clave: string) => {
  const v = await invocar<string | null>("obtener_config_app", { clave });
  return typeof v === "string" ? v : null;
};

let cargaVigente = 0;
// Whether the 24/7 mode was on at the last reading: at the change of date yesterday's order then
// stops counting at once, before the reading of today's settings answers.
let ultimoAuto = false;

/**
 * The "Modo 24/7" load for a date; a later run voids an earlier one still waiting. Today's stored
 * final log goes on air; when none is stored, it is empty or it cannot be read, the day is
 * generated from the hour it is now (from hour 0 for a day not yet begun) and put on air, and the page says why. Until today's day is on air the
 * order's rows are yesterday's: the engine does not play them.
 */
export async function cargaDiaria(fecha: string): Promise<void> {
  const yo = ++cargaVigente;
  const vigente = () => yo === cargaVigente;
  try {
    const [auto, cargado] = await Promise.all([leerTexto("log_auto"), leerTexto("log_cargado_fecha")]);
    if (!vigente()) return;
    ultimoAuto = auto === "1";
    if (auto !== "1" || cargado === fecha) {
      ordenDelDia.value = "hoy";
      return;
    }
    ordenDelDia.value = "vieja";
    let log: LogFinal | null = null;
    let porque = "";
    try {
      log = await invocar<LogFinal | null>("obtener_log_final", { fecha });
      if (log && Array.isArray(log.items) && log.items.length === 0) porque = "estaba vacío";
    } catch (e) {
      porque = `no se podía leer (${textoError(e)})`;
    }
    if (!vigente()) return;
    if (!log || !Array.isArray(log.items) || log.items.length === 0) {
      try {
        // The hours of today already gone can air nothing: the day starts at the hour it is now.
        const ahora = reloj().ahora();
        const desdeHora = fecha === fechaLocal(ahora) ? Math.floor(segundoDelDia(ahora) / 3600) : 0;
        log = await invocar<LogFinal | null>("generar_log_final", { fecha, desdeHora, offsetMin: desfaseZona(new Date(ahora)), reloj_ms: Math.round(ahora) });
      } catch (e) {
        if (vigente()) mostrarAviso(`⚠ No se pudo armar el día de hoy en Modo 24/7: ${textoError(e)}. Mientras tanto suenan canciones de relleno.`);
        return;
      }
      if (!vigente()) return;
    }
    if (!log || !Array.isArray(log.items) || log.items.length === 0) {
      mostrarAviso("⚠ El Final Log de hoy no tiene elementos: en Modo 24/7 suenan canciones de relleno hasta que lo armes.");
      return;
    }
    if (!(await ponerLogAlAire({ ...log, fecha: typeof log.fecha === "string" ? log.fecha : fecha }))) return;
    if (vigente()) ordenDelDia.value = "hoy";
    mostrarAviso(
      porque
        ? `📡 El Final Log guardado de hoy ${porque}: se generó de nuevo y se puso al aire (${log.items.length} elementos).`
        : `📡 Se puso al aire el Final Log de hoy (${log.items.length} elementos)${log.aprobado ? "" : ". ⚠ Todavía no estaba aprobado: revísalo en Programación → Final Log."}`,
    );
  } catch (e) {
    anotarFallo("Modo 24/7", e);
  }
}

/**
 * Starts the checks of the controlling page: the scheduled playlists every second and the daily
 * log load at the first second as controller and at each change of date. A page that takes control
 * within one run of the program (a reload, a second page, the lease back) is no opening of it: when
 * this run already made today's load and today has an order, the order stays as it is. Two pages
 * would insert twice, so a page that is not the controller does nothing.
 */
export function empezarVigilancias(esControlador: () => boolean, permitido: () => boolean): () => void {
  reiniciarVigilancia(reloj().ahora());
  let ocupado = false;
  let fechaCargada: string | null = null;
  return pulso(1000, () => {
    if (!esControlador()) {
      fechaCargada = null;
      return;
    }
    const ahora = reloj().ahora();
    const hoy = fechaLocal(ahora);
    if (hoy !== fechaCargada) {
      const tomaElControl = fechaCargada === null;
      if (!tomaElControl && ultimoAuto) ordenDelDia.value = "vieja";
      fechaCargada = hoy;
      const cargar = () => cargaDiaria(hoy).then(() => anunciarCargaDiaria(hoy));
      // Today's order as the program holds it: this page's copy may not be read yet.
      if (tomaElControl && controlador.peek().cargaDiaria === hoy)
        void invocar<unknown>("obtener_pauta").then(
          async (v) => {
            if (!Array.isArray(v) || v.length === 0) return cargar();
            ordenDelDia.value = "hoy";
            ultimoAuto = (await leerTexto("log_auto")) === "1";
          },
          (e) => anotarFallo("Modo 24/7", e),
        );
      else void cargar();
    }
    if (ocupado) return;
    ocupado = true;
    vigilarProgramadas(ahora, permitido())
      .catch((e) => anotarFallo("Listas programadas", e))
      .finally(() => (ocupado = false));
  });
}

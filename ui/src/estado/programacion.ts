// The planning data of the Programación screen (clocks, the weekly grid with its dated cells,
// programmes, fixed-time events, the list of final logs and the 24/7 switch) and its
// computations: what a clock's elements add up to, which clock a cell shows, and grid strokes.
import { signal } from "@preact/signals";
import { anotarFallo, mostrarAviso } from "./aviso.ts";
import type { Cancion } from "./cancion.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { mss } from "../base/tiempo.ts";
import { nombreLargoDia } from "../base/textos.ts";
import { hora12 } from "../base/textos.ts";

export interface ElementoClock {
  tipo: "categoria" | "cancion" | "corte" | "manual";
  categoria_id: number | null;
  cancion_id: number | null;
  titulo: string | null;
  duracion_seg: number | null;
  corte_id: number | null;
}

export interface Clock {
  id: number | null;
  nombre: string;
  color: string;
  objetivo_min: number;
  relleno_categoria_id: number | null;
  elementos: ElementoClock[];
}

export interface Programa {
  id: number | null;
  nombre: string;
  color: string;
  dias: number[];
  desde_hora: number;
  hasta_hora: number;
  clock_id: number | null;
  activo: boolean;
}

export interface Evento {
  id: number | null;
  nombre: string;
  hora_seg: number;
  dias: number[];
  fecha: string | null;
  tipo: "cancion" | "manual";
  cancion_id: number | null;
  duracion_seg: number;
  modo: "corte" | "esperar";
  activo: boolean;
}

export interface CeldaSemana {
  dia: number;
  hora: number;
  clock_id: number;
}
export interface CeldaFecha {
  fecha: string;
  hora: number;
  clock_id: number;
}
export interface Rejilla {
  semana: CeldaSemana[];
  fechas: CeldaFecha[];
}

export interface Categoria {
  id: number;
  nombre: string;
  clase?: string | null;
  separacion_min?: number | null;
}

export interface LogGuardado {
  fecha: string;
  elementos: number;
  editado: boolean;
  aprobado: boolean;
}

export const clocks = signal<Clock[]>([]);
export const rejilla = signal<Rejilla>({ semana: [], fechas: [] });
export const programas = signal<Programa[]>([]);
export const eventos = signal<Evento[]>([]);
export const logsGuardados = signal<LogGuardado[]>([]);
export const logAuto = signal(false);
export const categorias = signal<Categoria[]>([]);
/** The grid brush: a clock id, 0 to erase, null before any is chosen. */
export const pincel = signal<number | null>(null);
/** The brush follows a chosen clock; otherwise the first saved one. */
export const pincelElegido = signal(false);
export const marcarPincelElegido = () => (pincelElegido.value = true);

const comoLista = <T>(v: unknown, que: string): T[] => {
  if (!Array.isArray(v)) throw new Error(`Respuesta no válida del programa (${que})`);
  return v as T[];
};

export function fijarRejilla(v: unknown): Rejilla {
  const o = (v ?? {}) as Partial<Rejilla>;
  if (!Array.isArray(o.semana) || !Array.isArray(o.fechas)) throw new Error("Respuesta no válida del programa (rejilla)");
  return (rejilla.value = { semana: o.semana, fechas: o.fechas });
}

export function fijarClocks(v: unknown): Clock[] {
  const l = (clocks.value = comoLista<Clock>(v, "clocks"));
  if (pincel.peek() === null && l.length > 0 && l[0].id !== null) pincel.value = l[0].id;
  return l;
}
export const fijarProgramas = (v: unknown) => (programas.value = comoLista<Programa>(v, "programas"));
export const fijarEventos = (v: unknown) => (eventos.value = comoLista<Evento>(v, "eventos"));
export const fijarLogsGuardados = (v: unknown) => (logsGuardados.value = comoLista<LogGuardado>(v, "Final Logs"));
export const fijarCategorias = (v: unknown) => (categorias.value = comoLista<Categoria>(v, "categorías"));

/** Everything the screen shows, loaded at once; each failure only reaches the console. */
export async function cargarProgramacion(): Promise<void> {
  const fallo = (que: string) => (e: unknown) => anotarFallo(que, e);
  await Promise.all([
    invocar("obtener_clocks").then(fijarClocks).catch(fallo("Clocks")),
    invocar("obtener_rejilla").then(fijarRejilla).catch(fallo("Rejilla")),
    invocar("listar_logs_finales").then(fijarLogsGuardados).catch(fallo("Final Logs")),
    invocar("obtener_config_app", { clave: "log_auto" })
      .then((v) => (logAuto.value = v === "1"))
      .catch(fallo("Modo 24/7")),
    invocar("obtener_programas").then(fijarProgramas).catch(fallo("Programas")),
    invocar("obtener_eventos").then(fijarEventos).catch(fallo("Eventos")),
    categorias.peek().length === 0 ? invocar("obtener_categorias").then(fijarCategorias).catch(fallo("Categorías")) : Promise.resolve(),
  ]);
}

// ---- Clocks ----

/** The average length of the usable songs of each category (memoised by the caller per library version). */
export function promediosPorCategoria(canciones: Cancion[]): Map<number, { promedio: number; cuantas: number }> {
  const sumas = new Map<number, { s: number; n: number }>();
  for (const c of canciones) {
    if (c.uso === "bloqueada" || c.categoria_id === null || c.categoria_id === undefined) continue;
    const x = sumas.get(c.categoria_id) ?? { s: 0, n: 0 };
    x.s += typeof c.duracion === "number" && Number.isFinite(c.duracion) ? c.duracion : 0;
    x.n++;
    sumas.set(c.categoria_id, x);
  }
  const r = new Map<number, { promedio: number; cuantas: number }>();
  for (const [k, { s, n }] of sumas) r.set(k, { promedio: n ? s / n : 0, cuantas: n });
  return r;
}

/** The seconds one element is expected to last. */
export function estimarElemento(
  e: ElementoClock,
  plantillas: { id: number | null; duracion_max_seg: number }[],
  promedios: Map<number, { promedio: number }>,
  cancion: (id: number) => Cancion | undefined,
): number {
  switch (e.tipo) {
    case "manual":
      return e.duracion_seg ?? 0;
    case "corte": {
      const p = plantillas.find((x) => x.id === e.corte_id);
      if (!p) return 0;
      return p.duracion_max_seg > 0 ? p.duracion_max_seg : 120;
    }
    case "cancion": {
      const c = e.cancion_id === null ? undefined : cancion(e.cancion_id);
      return c && typeof c.duracion === "number" && Number.isFinite(c.duracion) ? c.duracion : 0;
    }
    default:
      return e.categoria_id === null ? 0 : promedios.get(e.categoria_id)?.promedio ?? 0;
  }
}

/** The clock's duration bar: how full it is and what it says. */
export function barraClock(total: number, objetivoMin: number, relleno: string | null): { porcentaje: number; texto: string } {
  const objetivo = objetivoMin * 60;
  const porcentaje = objetivo > 0 ? Math.min(100, (total / objetivo) * 100) : 0;
  let texto = `≈ ${mss(total)} de ${mss(objetivo)}`;
  if (objetivo - total > 60)
    texto += relleno !== null ? ` · lo que falte se rellena con "${relleno}"` : " · ⚠ le falta tiempo: ponle una categoría de relleno o más elementos";
  else if (total - objetivo > 90) texto += " · ⚠ se pasa de la duración";
  else texto += " · ✅ justo";
  return { porcentaje, texto };
}

// ---- The weekly grid ----

/** Whether a programme's band covers this day and hour (a band past midnight wraps). */
export function programaCubre(p: Programa, dia: number, hora: number): boolean {
  if (!p.activo || !p.dias.includes(dia)) return false;
  if (p.desde_hora < p.hasta_hora) return hora >= p.desde_hora && hora < p.hasta_hora;
  if (p.desde_hora > p.hasta_hora) return hora >= p.desde_hora || hora < p.hasta_hora;
  return false;
}

export interface CeldaVista {
  clockId: number | null;
  programa: Programa | null;
}

/** What a week cell shows: a programme's own clock wins over the grid's. */
export function celdaDeSemana(r: Rejilla, progs: Programa[], dia: number, hora: number): CeldaVista {
  const programa = progs.find((p) => programaCubre(p, dia, hora)) ?? null;
  if (programa && programa.clock_id) return { clockId: programa.clock_id, programa };
  const c = r.semana.find((x) => x.dia === dia && x.hora === hora);
  return { clockId: c && c.clock_id ? c.clock_id : null, programa };
}

export function tooltipCelda(dia: number, hora: number, v: CeldaVista, nombreClock: (id: number) => string | undefined): string {
  let t = `${nombreLargoDia(dia)} ${hora12(hora)}: ${(v.clockId !== null && nombreClock(v.clockId)) || "sin Clock"}`;
  if (v.programa) t += ` · programa "${v.programa.nombre}"` + (v.programa.clock_id ? " (su Clock manda)" : "");
  return t;
}

export type CeldaPintada = { tipo: "semana"; dia: number; hora: number } | { tipo: "fecha"; fecha: string; hora: number };

const clave = (c: CeldaPintada) => (c.tipo === "semana" ? `s${c.dia}:${c.hora}` : `f${c.fecha}:${c.hora}`);

function conCelda(r: Rejilla, c: CeldaPintada, clockId: number): Rejilla {
  if (c.tipo === "semana") {
    const semana = r.semana.filter((x) => !(x.dia === c.dia && x.hora === c.hora));
    if (clockId) semana.push({ dia: c.dia, hora: c.hora, clock_id: clockId });
    return { ...r, semana };
  }
  const fechas = r.fechas.filter((x) => !(x.fecha === c.fecha && x.hora === c.hora));
  if (clockId) fechas.push({ fecha: c.fecha, hora: c.hora, clock_id: clockId });
  return { ...r, fechas };
}

/**
 * One stroke of the brush: from the press to the release, every cell entered is painted on
 * screen at once and kept pending (the last paint of a cell wins); the release saves them once.
 */
export class Trazo {
  private pendientes = new Map<string, { celda: CeldaPintada; clockId: number }>();
  constructor(private clockId: number) {}

  pintar(c: CeldaPintada): void {
    this.pendientes.set(clave(c), { celda: c, clockId: this.clockId });
    rejilla.value = conCelda(rejilla.peek(), c, this.clockId);
  }

  get vacio(): boolean {
    return this.pendientes.size === 0;
  }

  /** Week cells first, then date cells; the last answer is the grid. A failure re-reads what is stored. */
  async terminar(): Promise<void> {
    const todas = [...this.pendientes.values()];
    this.pendientes.clear();
    const semana = todas.flatMap(({ celda, clockId }) => (celda.tipo === "semana" ? [{ dia: celda.dia, hora: celda.hora, clock_id: clockId }] : []));
    const fechas = todas.flatMap(({ celda, clockId }) => (celda.tipo === "fecha" ? [{ fecha: celda.fecha, hora: celda.hora, clock_id: clockId }] : []));
    await guardarCeldas(semana, fechas);
  }
}

/** Saves cells and replaces the grid with the answer; on failure says so and shows what is stored. */
export async function guardarCeldas(semana: CeldaSemana[], fechas: CeldaFecha[]): Promise<boolean> {
  try {
    if (semana.length) fijarRejilla(await invocar("guardar_rejilla_semana", { celdas: semana }));
    if (fechas.length) fijarRejilla(await invocar("guardar_rejilla_fecha", { celdas: fechas }));
    return true;
  } catch (e) {
    mostrarAviso(`⚠ No se pudo guardar la programación semanal: ${textoError(e)}`);
    // Painted cells that were not stored must not stay on screen as if they were.
    await invocar("obtener_rejilla").then(fijarRejilla, (e2) => anotarFallo("Rejilla", e2));
    return false;
  }
}

/** Every hour of a day set to one clock (0 clears). */
export const horasDelDia = <T>(f: (hora: number) => T): T[] => Array.from({ length: 24 }, (_, h) => f(h));

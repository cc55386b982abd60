// The station's advertising as the sales screens see it: clients, campaigns with their progress,
// break templates and the station name, reloaded together; and the computations of those screens
// (the report's CSV, today's breaks, putting breaks into today's running order).
import { signal } from "@preact/signals";
import { anotarFallo } from "./aviso.ts";
import type { Cancion } from "./cancion.ts";
import type { CambiosPauta } from "./edicion_pauta.ts";
import type { ItemPauta } from "./pauta.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { compararTexto, filasPasadasDeMedianoche, segun } from "../base/textos.ts";
import { aHora, aHoraMinuto, aSegundos, DIA, desfaseZona, dos, mss, segundoDelDia } from "../base/tiempo.ts";

export interface Cliente {
  id: number | null;
  nombre: string;
  empresa: string;
  contacto: string;
  telefono: string;
  correo: string;
  notas: string;
  activo: boolean;
}

export interface Campana {
  id: number | null;
  cliente_id: number;
  nombre: string;
  fecha_inicio: string;
  fecha_fin: string;
  dias: number[];
  hora_desde: number;
  hora_hasta: number;
  por_dia: number;
  total: number;
  posicion: string;
  prioridad: number;
  audios: number[];
  activa: boolean;
  notas: string;
}

export interface FilaCampana {
  campana: Campana;
  cliente: string;
  emitidas: number;
  emitidas_hoy: number;
  programadas_hoy: number;
  estado: string;
  aviso: string;
}

export interface PlantillaCorte {
  id: number | null;
  nombre: string;
  duracion_max_seg: number;
  max_comerciales: number;
  apertura_id: number | null;
  cierre_id: number | null;
  color: string;
}

export interface FilaReporte {
  fecha: string;
  hora: string;
  comercial: string;
  campana: string;
  cliente: string;
  duracion: number | null;
  campana_id: number;
}

export interface ResumenReporte {
  campana_id: number;
  campana: string;
  cliente: string;
  emisiones: number;
  contratadas: number;
  total_emitidas: number;
}

export interface Reporte {
  filas: FilaReporte[];
  resumen: ResumenReporte[];
}

/** An item of a built break, as `armar_cortes_hoy` answers it. */
export interface ItemCorte {
  titulo: string;
  artista: string;
  ruta: string | null;
  cancion_id: number | null;
  duracion: number;
  campana?: string | null;
  cliente?: string | null;
}

export const clientes = signal<Cliente[]>([]);
export const campanas = signal<FilaCampana[]>([]);
export const plantillasCorte = signal<PlantillaCorte[]>([]);
export const emisoraNombre = signal("");

const lista = <T>(v: unknown, que: string): T[] => {
  if (!Array.isArray(v)) throw new Error(`Respuesta no válida del programa (${que})`);
  return v as T[];
};

export const fijarClientes = (v: unknown) => (clientes.value = lista<Cliente>(v, "clientes"));
export const fijarCampanas = (v: unknown) => (campanas.value = lista<FilaCampana>(v, "campañas"));
export const fijarPlantillas = (v: unknown) => (plantillasCorte.value = lista<PlantillaCorte>(v, "tipos de corte"));

/**
 * Reloads the four together; a failure keeps every old list (a half-updated set would show
 * campaigns of clients the page does not know).
 */
export async function cargarEstadoComercial(): Promise<void> {
  try {
    const offsetMin = desfaseZona(new Date(reloj().ahora()));
    const [c, k, p, n] = await Promise.all([
      invocar("obtener_clientes"),
      invocar("obtener_campanas", { offsetMin }),
      invocar("obtener_plantillas_corte"),
      invocar("obtener_config_app", { clave: "emisora_nombre" }),
    ]);
    const cs = lista<Cliente>(c, "clientes");
    const ks = lista<FilaCampana>(k, "campañas");
    const ps = lista<PlantillaCorte>(p, "tipos de corte");
    clientes.value = cs;
    campanas.value = ks;
    plantillasCorte.value = ps;
    emisoraNombre.value = typeof n === "string" ? n : "";
  } catch (e) {
    anotarFallo("Estado comercial", e);
  }
}

export const RECARGA_COMERCIAL_MS = 10 * 60 * 1000;

/** Loads the commercial state now and every ten minutes; answers the way to stop. */
export function empezarEstadoComercial(): () => void {
  void cargarEstadoComercial();
  return reloj().cada(RECARGA_COMERCIAL_MS, () => void cargarEstadoComercial());
}

/** The screens that reload the commercial state when they are entered. */
export const PANTALLAS_COMERCIALES = new Set(["comerciales", "cortes-comerciales", "programacion"]);

export const ESTADOS_CAMPANA: Record<string, { texto: string; color: string }> = {
  al_dia: { texto: "✅ Al día", color: "#33d17a" },
  atrasada: { texto: "⚠ Atrasada", color: "#ffb648" },
  completa: { texto: "🏁 Completa", color: "#3d8bff" },
  vencida: { texto: "⛔ Venció incompleta", color: "#ff5c5c" },
  terminada: { texto: "Terminada", color: "#8b93ab" },
  pendiente: { texto: "⏳ Por empezar", color: "#b58cff" },
  sin_audio: { texto: "⚠ Sin audio", color: "#ff5c5c" },
  pausada: { texto: "⏸ En pausa", color: "#8b93ab" },
};
export const insigniaCampana = (estado: string) => ESTADOS_CAMPANA[estado] ?? { texto: estado, color: "#8b93ab" };

// ---- The report's CSV ----

// A text that a spreadsheet would run as a formula gets a leading apostrophe.
const FORMULA = /^[=+\-@\t\r]/;
const entreComillas = (t: string) => `"${t.replace(/"/g, '""')}"`;
const celdaTexto = (t: string | null | undefined) => {
  const s = t ?? "";
  return entreComillas(FORMULA.test(s) ? `'${s}` : s);
};
const celdaValor = (v: string | number) => entreComillas(String(v));
const linea = (celdas: string[]) => celdas.join(";");

/** The report as CSV: every field quoted, ";" between fields, CR LF between lines, no final break. */
/** The rows a campaign's certificate lists: by its id, since two campaigns may share a name and a client. */
export function filasDeCampana(r: Reporte, campanaId: number): FilaReporte[] {
  return r.filas.filter((f) => f.campana_id === campanaId);
}

export function textoCsv(r: Reporte): string {
  const lineas: string[] = [];
  lineas.push(linea(["Fecha", "Hora", "Comercial", "Campaña", "Cliente", "Duración (s)"].map(celdaValor)));
  for (const f of r.filas) {
    const d = typeof f.duracion === "number" && Number.isFinite(f.duracion) ? Math.round(f.duracion) : 0;
    lineas.push(
      linea([celdaValor(f.fecha), celdaValor(f.hora), celdaTexto(f.comercial), celdaTexto(f.campana), celdaTexto(f.cliente), celdaValor(d === 0 ? "" : d)]),
    );
  }
  lineas.push("");
  lineas.push(linea(["Campaña", "Cliente", "Emisiones en el periodo", "Emitidas en total", "Contratadas"].map(celdaValor)));
  for (const x of r.resumen)
    lineas.push(
      linea([
        celdaTexto(x.campana),
        celdaTexto(x.cliente),
        celdaValor(x.emisiones),
        celdaValor(x.total_emitidas),
        celdaValor(x.contratadas ? x.contratadas : "sin tope"),
      ]),
    );
  return lineas.join("\r\n");
}

export const nombreCsv = (desde: string, hasta: string) => `reporte-comerciales-${desde}-a-${hasta}.csv`;

// ---- Today's breaks ----

export interface CorteDeHoy {
  inicio: number;
  filas: ItemPauta[];
  total: number;
}

const segundosDe = (f: { duracion: number | null }) => (typeof f.duracion === "number" && Number.isFinite(f.duracion) ? f.duracion : 0);

/** Runs of consecutive rows of the category "Comercial". */
export function cortesDeHoy(filas: ItemPauta[]): CorteDeHoy[] {
  const cortes: CorteDeHoy[] = [];
  let actual: CorteDeHoy | null = null;
  for (const f of filas) {
    if (f.categoria !== "Comercial") {
      actual = null;
      continue;
    }
    if (!actual) cortes.push((actual = { inicio: aSegundos(f.hora), filas: [], total: 0 }));
    actual.filas.push(f);
    actual.total += segundosDe(f);
  }
  return cortes;
}

export function estadoCorte(c: CorteDeHoy, ahora: number): string {
  if (c.inicio + c.total < ahora) return "ya sonó";
  if (c.inicio <= ahora) return "🔴 al aire";
  const falta = Math.floor(c.inicio - ahora);
  if (falta < 3600) return `en ${Math.floor(falta / 60)}:${dos(falta % 60)}`;
  return `en ${Math.floor(falta / 3600)} h ${Math.floor(falta / 60) % 60} min`;
}

export const resumenCorte = (c: CorteDeHoy) =>
  `${aHoraMinuto(c.inicio)} · ${c.filas.length} ${c.filas.length === 1 ? "audio" : "audios"} · ${mss(c.total)}`;

// ---- Putting breaks into today's running order ----

/** The minutes typed: every run of digits, 0..59, once each, ascending. */
export function minutosDeTexto(texto: string): number[] {
  const n = texto
    .split(/\D+/)
    .filter((x) => x !== "")
    .map(Number)
    .filter((x) => x >= 0 && x <= 59);
  return [...new Set(n)].sort((a, b) => a - b);
}

/** The seconds of the day of each break: hours desde..min(hasta,24) excluded, more than 30 s after now. */
export function tiemposDeCortes(minutos: number[], desde: number, hasta: number, ahora: number): number[] {
  const t: number[] = [];
  for (let h = desde; h < Math.min(hasta, 24); h++) for (const m of minutos) if (h * 3600 + m * 60 > ahora + 30) t.push(h * 3600 + m * 60);
  return t;
}

const largoItem = (i: { duracion: number }) => Math.max(1, Math.round(Number.isFinite(i.duracion) ? i.duracion : 0));

export interface PlanCortes {
  cambios: CambiosPauta;
  cortes: number;
  vacios: number;
  quitadas: number;
}

/**
 * The batch that puts the built breaks in at their times: each break starts later by the breaks
 * before it, and every row still to come is moved later by the breaks at or before its time (a
 * row that would start at or after midnight is taken out instead).
 */
export function planMeterCortes(filas: ItemPauta[], tiempos: number[], cortes: ItemCorte[][], ahora: number, alAire: number | null): PlanCortes {
  const cambios: CambiosPauta = { eliminar: [], horas: [], nuevos: [], transiciones: [] };
  const largos = cortes.map((items) => items.reduce((s, i) => s + largoItem(i), 0));
  let corrimiento = 0;
  let vacios = 0;
  cortes.forEach((items, k) => {
    let inicio = tiempos[k] + corrimiento;
    let puestos = 0;
    for (const i of items) {
      if (i.ruta && i.cancion_id !== null && i.cancion_id !== undefined) {
        cambios.nuevos.push({
          hora: aHora(Math.min(inicio, DIA - 1)),
          titulo: i.titulo,
          artista: i.campana ? `${i.cliente ?? ""} · ${i.campana}` : i.artista,
          categoria: "Comercial",
          ruta: i.ruta,
          cancion_id: i.cancion_id,
          duracion: i.duracion,
        });
        puestos++;
      }
      inicio += largoItem(i);
    }
    if (puestos === 0) vacios++;
    corrimiento += largos[k];
  });
  for (const f of filas) {
    const s = aSegundos(f.hora);
    if (f.id === alAire || !(s > ahora)) continue;
    let mas = 0;
    tiempos.forEach((t, k) => {
      if (t <= s && k < largos.length) mas += largos[k];
    });
    if (mas === 0) continue;
    if (s + mas >= DIA) cambios.eliminar.push(f.id);
    else cambios.horas.push({ id: f.id, hora: aHora(s + mas) });
  }
  return { cambios, cortes: cortes.length, vacios, quitadas: cambios.eliminar.length };
}

export function textoCortesMetidos(p: PlanCortes): string {
  const metidos = p.cortes - p.vacios;
  const audios = p.cambios.nuevos.length;
  let t = `✅ ${segun(metidos, "Se metió", "Se metieron")} ${metidos} ${segun(metidos, "corte", "cortes")} en la programación de hoy (${audios} ${segun(audios, "audio", "audios")}); lo demás se corrió para después.`;
  if (p.vacios > 0) t += ` ${p.vacios} ${segun(p.vacios, "quedó vacío", "quedaron vacíos")} (ninguna campaña a esa hora) y no ${segun(p.vacios, "se puso", "se pusieron")}.`;
  return t + filasPasadasDeMedianoche(p.quitadas);
}

export interface PedidoCortes {
  corteId: number | null;
  minutos: string;
  desde: number;
  hasta: number;
  /** The running-order row on air, which never moves. */
  alAire: number | null;
}

/**
 * Why no break got a spot: a running campaign whose spots of the day are already aired or in
 * today's order says so, since "no active campaigns" would send the operator to look for a fault.
 */
async function porQueSinCortes(ahoraMs: number): Promise<string> {
  const general = "⚠ No se metió ningún corte: no hay campañas activas con comerciales en esas horas.";
  let filas: FilaCampana[];
  try {
    filas = lista<FilaCampana>(await invocar("obtener_campanas", { offsetMin: desfaseZona(new Date(ahoraMs)) }), "campañas");
  } catch {
    return general;
  }
  const llenas = filas.filter(
    (f) => f.campana.activa && (f.estado === "al_dia" || f.estado === "atrasada") && f.campana.por_dia >= 1 && f.emitidas_hoy + f.programadas_hoy >= f.campana.por_dia,
  );
  if (llenas.length === 0) return general;
  const nombres = llenas.map((f) => `"${f.campana.nombre}" (${f.campana.por_dia} al día)`).join(", ");
  return llenas.length === 1
    ? `⚠ No se metió ningún corte: la campaña ${nombres} ya tiene hoy todos sus comerciales, entre los que sonaron y los que ya están en la programación.`
    : `⚠ No se metió ningún corte: las campañas ${nombres} ya tienen hoy todos sus comerciales, entre los que sonaron y los que ya están en la programación.`;
}

/**
 * "⚡ Meter cortes": builds the breaks, then one batch through the running order's edits. Answers
 * the status text ("⚠ …" when nothing was changed); a failing command throws its text.
 */
export async function meterCortes(p: PedidoCortes, aplicar: (c: CambiosPauta) => Promise<unknown>, filas: () => ItemPauta[]): Promise<string> {
  if (p.corteId === null) return "⚠ Escoge el corte (la plantilla) que vas a meter.";
  const minutos = minutosDeTexto(p.minutos);
  if (minutos.length === 0) return "⚠ Escribe en qué minutos van los cortes (ej. 15, 45).";
  const ahoraMs = reloj().ahora();
  const ahora = segundoDelDia(ahoraMs);
  const tiempos = tiemposDeCortes(minutos, p.desde, p.hasta, ahora);
  if (tiempos.length === 0) return "⚠ Esas horas ya pasaron hoy.";
  const r = await invocar("armar_cortes_hoy", { corteId: p.corteId, horas: tiempos, offsetMin: desfaseZona(new Date(ahoraMs)) });
  const cortes = lista<ItemCorte[]>(r, "cortes").map((c) => (Array.isArray(c) ? c : []));
  const plan = planMeterCortes(filas(), tiempos, cortes, ahora, p.alAire);
  if (plan.cambios.nuevos.length === 0) return await porQueSinCortes(ahoraMs);
  await aplicar(plan.cambios);
  void cargarEstadoComercial();
  return textoCortesMetidos(plan);
}

/** Library items that may be chosen, the given class first, then by title (built once per library version). */
export function elegibles(lista: Cancion[], primero: (c: Cancion) => boolean): Cancion[] {
  return lista
    .filter((c) => c.uso !== "bloqueada")
    .slice()
    .sort((a, b) => Number(primero(b)) - Number(primero(a)) || compararTexto(a.titulo, b.titulo));
}

// Edits of today's running order that move other rows: queuing a song after the row on air
// (pushing the rest later, dropping what would fall past midnight) and taking it out again
// (pulling the rest earlier). Each edit is one `aplicar_cambios_pauta` batch, so it is applied
// whole or not at all.
import { signal } from "@preact/signals";
import { categoriaDeClase, duracionUtil, type Cancion } from "./cancion.ts";
import { cambiarPauta, pauta, type ItemPauta } from "./pauta.ts";
import { aHora, aSegundos, DIA } from "../base/tiempo.ts";

export interface CambiosPauta {
  eliminar: number[];
  horas: { id: number; hora: string }[];
  nuevos: { hora: string; titulo: string; artista: string; categoria: string; ruta: string; cancion_id: number; duracion: number }[];
  transiciones: { id: number; hora: string }[];
}

const ESTACION = new Set(["Jingle", "Comercial", "Promoción", "Programa"]);

/** A row of the station's own (a block without audio, a jingle, an ad, a promo, a programme). */
export const esDeEmisora = (f: ItemPauta) => f.tipo === "manual" || ESTACION.has(f.categoria);

const largo = (f: ItemPauta) => Math.round(typeof f.duracion === "number" && Number.isFinite(f.duracion) ? f.duracion : 0);

export type PlanCola =
  | { ok: true; cambios: CambiosPauta; inicio: number; despuesDe: string | null }
  | { ok: false; error: string };

/**
 * Where a queued song goes: after the reference row (or after the operator's earlier queued rows,
 * for "final"), past any station rows that follow, rows after it pushed later.
 */
export function planEncolar(
  filas: ItemPauta[],
  referencia: number,
  cancion: Cancion,
  donde: "siguiente" | "final",
  miCola: number[],
  ahora: number,
): PlanCola {
  let a = referencia + 1;
  if (donde === "final") {
    for (let i = filas.length - 1; i > referencia; i--)
      if (miCola.includes(filas[i].id)) {
        a = i + 1;
        break;
      }
  }
  let despuesDe: string | null = null;
  while (a < filas.length && esDeEmisora(filas[a])) despuesDe = filas[a++].categoria;
  const previa = a > 0 ? filas[a - 1] : undefined;
  const base = Math.floor(ahora);
  let u = previa ? aSegundos(previa.hora) + largo(previa) : base + 5;
  if (!Number.isFinite(u)) u = base + 5;
  u = Math.max(u, base + 1);
  if (u >= DIA) return { ok: false, error: "⚠ Ya no queda tiempo hoy para ponerla en cola." };
  const d = Math.max(1, Math.round(duracionUtil(cancion)));
  const cambios: CambiosPauta = { eliminar: [], horas: [], nuevos: [], transiciones: [] };
  if (a < filas.length) {
    const p = Math.max(0, u + d - aSegundos(filas[a].hora));
    if (p > 0)
      for (const f of filas.slice(a)) {
        const nueva = aSegundos(f.hora) + p;
        if (nueva >= DIA) cambios.eliminar.push(f.id);
        else cambios.horas.push({ id: f.id, hora: aHora(nueva) });
      }
  }
  cambios.nuevos.push({
    hora: aHora(u),
    titulo: cancion.titulo,
    artista: cancion.artista || "—",
    categoria: categoriaDeClase(cancion.categoria_clase),
    ruta: cancion.ruta,
    cancion_id: cancion.id,
    duracion: duracionUtil(cancion),
  });
  return { ok: true, cambios, inicio: u, despuesDe };
}

/** Takes a row out and pulls every later row earlier by its length (never before midnight). */
export function planQuitar(filas: ItemPauta[], id: number): CambiosPauta {
  const i = filas.findIndex((f) => f.id === id);
  const cambios: CambiosPauta = { eliminar: [id], horas: [], nuevos: [], transiciones: [] };
  if (i < 0) return cambios;
  const menos = largo(filas[i]);
  if (menos > 0)
    for (const f of filas.slice(i + 1)) cambios.horas.push({ id: f.id, hora: aHora(Math.max(0, aSegundos(f.hora) - menos)) });
  return cambios;
}

export function aplicarCambiosPauta(c: CambiosPauta): Promise<ItemPauta[]> {
  return cambiarPauta("aplicar_cambios_pauta", { ...c });
}

/** The operator's queued rows, in queuing order. */
export const miCola = signal<number[]>([]);

/** Keeps only the queued rows still in the running order. */
export function depurarMiCola(filas: ItemPauta[] = pauta.peek()): void {
  const ids = new Set(filas.map((f) => f.id));
  const quedan = miCola.peek().filter((id) => ids.has(id));
  if (quedan.length !== miCola.peek().length) miCola.value = quedan;
}

/** Applies a queuing plan and notes the new row in Mi cola; answers its start or the error text. */
export async function encolarConPlan(plan: PlanCola, cancion: Cancion): Promise<{ inicio: number; despuesDe: string | null }> {
  if (!plan.ok) throw new Error(plan.error);
  const antes = new Set(pauta.peek().map((f) => f.id));
  const filas = await aplicarCambiosPauta(plan.cambios);
  const hora = plan.cambios.nuevos[0].hora;
  const nueva = filas.find((f) => !antes.has(f.id) && f.hora === hora && f.cancion_id === cancion.id);
  const ids = new Set(filas.map((f) => f.id));
  miCola.value = [...miCola.peek().filter((id) => ids.has(id)), ...(nueva ? [nueva.id] : [])];
  return { inicio: plan.inicio, despuesDe: plan.despuesDe };
}

export async function quitarDeMiCola(id: number): Promise<ItemPauta[]> {
  const filas = await aplicarCambiosPauta(planQuitar(pauta.peek(), id));
  miCola.value = miCola.peek().filter((x) => x !== id);
  depurarMiCola(filas);
  return filas;
}

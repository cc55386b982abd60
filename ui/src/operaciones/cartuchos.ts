// Cartridges sounding over the air, by the key of what fired them (a board button "banco-boton",
// "pis-{id}" for the voice-over bank, "hora" for the time). While any sounds, the page asks the
// engine every 250 ms which are still playing and drops the others, except those fired less than
// 600 ms ago, which the engine may not have started yet.
import { signal } from "@preact/signals";
import { anotarFallo } from "../estado/aviso.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";

export interface CartuchoActivo {
  id: number;
  inicio: number;
  duracion: number;
}

export const cartuchosActivos = signal<Map<string, CartuchoActivo>>(new Map());
export const SONDEO_CARTUCHOS_MS = 250;
export const GRACIA_CARTUCHO_MS = 600;

let pararSondeo: (() => void) | null = null;
let sondeando = false;

function fijar(m: Map<string, CartuchoActivo>): void {
  cartuchosActivos.value = m;
  if (m.size === 0) {
    pararSondeo?.();
    pararSondeo = null;
  } else if (!pararSondeo) pararSondeo = reloj().cada(SONDEO_CARTUCHOS_MS, () => void sondear());
}

async function sondear(): Promise<void> {
  // The countdown on the buttons re-renders with the new map even when nothing changed.
  cartuchosActivos.value = new Map(cartuchosActivos.peek());
  if (sondeando) return;
  sondeando = true;
  try {
    const ids = await invocar<number[]>("cartuchos_sonando");
    if (!Array.isArray(ids)) return;
    const vivos = new Set(ids);
    const ahora = reloj().ahora();
    const m = new Map(cartuchosActivos.peek());
    for (const [k, c] of m) if (!vivos.has(c.id) && ahora - c.inicio >= GRACIA_CARTUCHO_MS) m.delete(k);
    if (m.size !== cartuchosActivos.peek().size) fijar(m);
  } catch {
    /* the next poll tries again */
  } finally {
    sondeando = false;
  }
}

export function anotarCartucho(clave: string, c: CartuchoActivo): void {
  const m = new Map(cartuchosActivos.peek());
  m.set(clave, c);
  fijar(m);
}

/** Stops the cartridge under a key (a second click on its button). */
export function pararCartucho(clave: string): void {
  const c = cartuchosActivos.peek().get(clave);
  if (!c) return;
  const m = new Map(cartuchosActivos.peek());
  m.delete(clave);
  fijar(m);
  invocar("detener_cartucho", { id: c.id }).catch((e) => anotarFallo("Detener cartucho", e));
}

/** "⏹ Parar": every cartridge, also the elements fired over songs. */
export function pararTodosLosCartuchos(): void {
  fijar(new Map());
  invocar("detener_cartucho", { id: null }).catch((e) => anotarFallo("Detener cartuchos", e));
}

/** The cartridge of a failed start goes from the board at once. */
export function quitarCartuchoPorId(id: number): void {
  const m = new Map(cartuchosActivos.peek());
  for (const [k, c] of m) if (c.id === id) m.delete(k);
  if (m.size !== cartuchosActivos.peek().size) fijar(m);
}

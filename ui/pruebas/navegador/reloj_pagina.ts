// The page's own clock in the browser tests of the air, and what the program says is on air:
// waiting for the clock to run on, waiting for a track, and jumping to the mix point of what plays.
import type { Page } from "playwright-core";
import { esperarIgual } from "./entorno.ts";

/** What `obtener_al_aire` answers of the engine, as these tests read it. */
export interface AlAire {
  filaActual: number | null;
  pista: { titulo: string; inicio: number; salida: number } | null;
}

export const ahoraPagina = (p: Page) => p.evaluate(() => Date.now());

/** Waits until the page's own clock has moved `ms` on: the engine ticks once a second by it. */
export async function dejarPasar(p: Page, ms: number): Promise<void> {
  const fin = (await ahoraPagina(p)) + ms;
  await esperarIgual(async () => (await ahoraPagina(p)) >= fin, true);
}

/** The track on air, once the engine has published it. */
export async function sonando(s: { alAire(): Promise<AlAire> }, titulo: string): Promise<AlAire> {
  await esperarIgual(async () => (await s.alAire())?.pista?.titulo ?? null, titulo);
  return s.alAire();
}

/** Jumps the page's clock to just past the mix point of the track on air. */
export async function hastaLaMezcla(p: Page, aire: AlAire): Promise<void> {
  const mezcla = aire.pista!.inicio + aire.pista!.salida * 1000;
  await p.clock.fastForward(Math.max(0, mezcla - (await ahoraPagina(p)) + 500));
}

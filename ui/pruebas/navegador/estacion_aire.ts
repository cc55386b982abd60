// A station for the air's checks in Chromium: one program and one browser on the page's own clock,
// with a long song "uno" and short ones after it, rows made by title, and the play history read
// for today.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { Entorno, tono } from "./entorno.ts";
import { ahoraPagina, type AlAire } from "./reloj_pagina.ts";

export const ZONA = "America/Santo_Domingo";
export const hoy = new Date().toLocaleDateString("en-CA", { timeZone: ZONA });
export const MANEJA = "🎚 Esta pantalla maneja la emisora";

/**
 * Opens the station's page with its clock at `instante` (Unix ms), in Automático unless asked
 * otherwise. The page's clock runs on in real time from its install, and opening the page on a
 * loaded machine takes seconds: the clock starts up to a minute early (never on the day before) and
 * is moved on to `instante` once the page drives the station, so the engine's first tick sees it.
 */
export async function abrirALas(e: Entorno, instante: number, modo: "Automático" | "Manual" = "Automático"): Promise<Page> {
  const p = e.pagina;
  const medianoche = new Date(new Date(instante).toLocaleDateString("en-CA", { timeZone: ZONA }) + "T00:00:00-04:00").getTime();
  await p.clock.install({ time: new Date(instante - Math.min(60_000, instante - medianoche)) });
  await e.abrir();
  await p.getByText(MANEJA).waitFor();
  const falta = instante - (await ahoraPagina(p));
  if (falta < 0) throw new Error(`La página tardó ${Math.round(-falta / 1000)} s más de lo previsto en abrir`);
  await p.clock.fastForward(falta);
  if (modo === "Automático") await p.getByRole("button", { name: "Automático", exact: true }).click();
  return p;
}

export class EstacionAire {
  e = new Entorno();
  /** The short songs after "uno", each 20 s at its own pitch. */
  constructor(private readonly cortas: string[] = ["dos", "tres", "cuatro"]) {}
  async iniciar(): Promise<void> {
    await this.e.iniciar();
    if (!this.e.hayUsuarios) return;
    await this.e.importar([tono(join(this.e.datos, "uno.wav"), 120, 440), ...this.cortas.map((n, i) => tono(join(this.e.datos, `${n}.wav`), 20, 550 + 110 * i))]);
  }
  fila = (hora: string, titulo: string, cancion: string) => this.e.filaDeCancion(hora, this.e.porTitulo(cancion), { titulo });
  alAire = () => this.e.comando<AlAire & { modo: string }>("obtener_al_aire");
  registros = () => this.e.comando<{ titulo: string; fila_id?: number | null; timestamp: number }[]>("obtener_historial", { fecha: hoy });
  historial = async () => (await this.registros()).map((h) => h.titulo);
  desde = (hora: string, modo: "Automático" | "Manual" = "Automático"): Promise<Page> => abrirALas(this.e, new Date(`${hoy}T${hora}-04:00`).getTime(), modo);
}

/** Every start a page sends to the air, from now on, as "command:file". */
export function seguirArranques(p: Page): string[] {
  const vistos: string[] = [];
  p.on("request", (r) => {
    const n = r.url().split("/api/cmd/")[1];
    if (n === "reproducir_audio" || n === "cruzar_a_cancion") vistos.push(`${n}:${(r.postDataJSON() as { ruta: string }).ruta.split("/").pop()}`);
  });
  return vistos;
}

// A station for the air's checks in Chromium: one program and one browser on the page's own clock,
// with a long song "uno" and short ones after it, rows made by title, and the play history read
// for today.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { Entorno, tono } from "./entorno.ts";
import type { AlAire } from "./reloj_pagina.ts";

export const ZONA = "America/Santo_Domingo";
export const hoy = new Date().toLocaleDateString("en-CA", { timeZone: ZONA });
export const MANEJA = "🎚 Esta pantalla maneja la emisora";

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
  async desde(hora: string, modo: "Automático" | "Manual" = "Automático"): Promise<Page> {
    const p = this.e.pagina;
    await p.clock.install({ time: new Date(`${hoy}T${hora}-04:00`) });
    await this.e.abrir();
    await p.getByText(MANEJA).waitFor();
    if (modo === "Automático") await p.getByRole("button", { name: "Automático", exact: true }).click();
    return p;
  }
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

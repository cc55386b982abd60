// Seeking the song on air from the progress bar, in either mode.
import { modoAlAire } from "../estado/al_aire.ts";
import { anotarFallo } from "../estado/aviso.ts";
import { biblioteca } from "../estado/biblioteca.ts";
import { motor } from "./motor_auto.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { manual, saltarManual } from "./reproductor.ts";

/** The seek of the progress bar. */
export async function buscarEnVivo(razon: number): Promise<void> {
  const ahora = reloj().ahora();
  const s = motor.peek();
  if (modoAlAire.peek() === "automatico" && s.pista) {
    const meta = Math.min(razon * s.pista.duracion, Math.max(0, s.pista.duracion - 1));
    try {
      await invocar("saltar_audio", { segundos: meta });
      motor.value = { ...motor.peek(), inicioPista: ahora - meta * 1000, avanzando: false };
    } catch (e) {
      anotarFallo("Adelantar", e);
    }
    return;
  }
  const m = manual.peek();
  const c = m.indiceActual !== null ? biblioteca.peek().lista[m.indiceActual] : undefined;
  if (!c) return;
  const dur = c.duracion ?? 0;
  const meta = Math.min(razon * dur, Math.max(0, dur - 1));
  try {
    if (m.estado === "Pausado") {
      await invocar("saltar_audio", { segundos: meta });
      manual.value = { ...manual.peek(), inicioManual: ahora - meta * 1000, pausadoDesde: ahora, yaAvanzo: false };
    } else await saltarManual(meta);
  } catch (e) {
    anotarFallo("Adelantar", e);
  }
}

export const ESPACIO_BUSQUEDA_MS = 120;

/** At most one seek every 120 ms while dragging; the last position always goes out. */
export function limitadorBusqueda(buscar: (r: number) => unknown) {
  let ultima = -Infinity;
  let pendiente: number | null = null;
  let cancelar: (() => void) | null = null;
  const enviar = (r: number) => {
    ultima = reloj().ahora();
    pendiente = null;
    buscar(r);
  };
  return {
    mover(r: number) {
      const espera = ultima + ESPACIO_BUSQUEDA_MS - reloj().ahora();
      if (espera <= 0) return enviar(r);
      pendiente = r;
      cancelar ??= reloj().despues(espera, () => {
        cancelar = null;
        if (pendiente !== null) enviar(pendiente);
      });
    },
    soltar(r: number) {
      cancelar?.();
      cancelar = null;
      enviar(r);
    },
  };
}

// What the diagnostics panel reads from an account's connection history.
export interface EventoHistorial {
  fecha: number; // Unix seconds
  tipo: string;
  mensaje: string;
  duracion_seg: number;
}

export function leerHistorial(v: unknown): EventoHistorial[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((e) => e && typeof e === "object")
    .map((e: Record<string, unknown>) => ({ fecha: Number(e.fecha) || 0, tipo: String(e.tipo ?? ""), mensaje: String(e.mensaje ?? ""), duracion_seg: Number(e.duracion_seg) || 0 }));
}

/** "2h 5m", "4m 10s" or "9s". */
export function duracionTexto(seg: number): string {
  const s = Math.max(0, Math.floor(seg));
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) % 60;
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${s % 60}s`;
  return `${s}s`;
}

export interface Estadisticas {
  alAire: number;
  caidas: number;
  conexiones: number;
  masLarga: number;
  promedioEntreCaidas: number | null;
  ultimaCaida: number | null;
}

/** Over the events of the last `ventanaSeg` seconds; `actualSeg` is the running connection's time. */
export function estadisticas(eventos: EventoHistorial[], ahoraSeg: number, ventanaSeg: number, actualSeg: number): Estadisticas {
  const dentro = eventos.filter((e) => e.fecha >= ahoraSeg - ventanaSeg);
  const tramos = dentro.filter((e) => e.tipo === "caida" || e.tipo === "detenido").map((e) => e.duracion_seg);
  const caidas = dentro.filter((e) => e.tipo === "caida");
  const alAire = tramos.reduce((a, b) => a + b, 0) + actualSeg;
  return {
    alAire,
    caidas: caidas.length,
    conexiones: dentro.filter((e) => e.tipo === "conectado").length,
    masLarga: Math.max(actualSeg, 0, ...tramos),
    promedioEntreCaidas: caidas.length ? alAire / caidas.length : null,
    ultimaCaida: caidas.length ? Math.max(...caidas.map((e) => e.fecha)) : null,
  };
}

export const ETIQUETA_EVENTO: Record<string, [string, string]> = {
  encendido: ["▶", "Se prendió"],
  conectado: ["🟢", "En línea"],
  caida: ["🔴", "Se cayó"],
  error: ["⚠", "Error"],
  detenido: ["⏹", "Se apagó"],
};

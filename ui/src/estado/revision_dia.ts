// "🔁 Reglas": the day's songs still to play, checked against the rotation rules by the program.
import { signal } from "@preact/signals";
import { cancionPorId } from "./biblioteca.ts";
import { pauta } from "./pauta.ts";
import { pasosDelDia } from "./pauta_filas.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { aHora, desfaseZona, medianocheLocal, segundoDelDia } from "../base/tiempo.ts";

export interface Problema {
  hora: string;
  titulo: string;
  motivos: string[];
}
export type Revision = { cargando: true } | { error: string } | { futuras: number; problemas: Problema[] };
export const revision = signal<Revision | null>(null);

/** The check's result from the steps and the program's answer: only steps after now count. */
export function resultadoRevision(pasos: { segundo: number; titulo: string }[], respuesta: { indice: number; motivos: string[] }[], ahora: number) {
  const futuras = pasos.filter((p) => p.segundo > ahora).length;
  const problemas: Problema[] = [];
  for (const r of respuesta) {
    const p = pasos[r.indice];
    if (p && p.segundo > ahora) problemas.push({ hora: aHora(p.segundo), titulo: p.titulo, motivos: Array.isArray(r.motivos) ? r.motivos : [] });
  }
  return { futuras, problemas };
}

export async function abrirRevisionDia(): Promise<void> {
  revision.value = { cargando: true };
  const ahoraMs = reloj().ahora();
  const pasos = pasosDelDia(pauta.peek(), (id) => cancionPorId(id));
  const medianoche = medianocheLocal(ahoraMs);
  try {
    const r = pasos.length
      ? await invocar<{ indice: number; motivos: string[] }[]>("revisar_con_reglas", {
          pasos: pasos.map((p) => ({ cancion_id: p.cancion_id, ts_ms: medianoche + p.segundo * 1000 })),
          offsetMin: desfaseZona(new Date(ahoraMs)),
        })
      : [];
    revision.value = resultadoRevision(pasos, Array.isArray(r) ? r : [], segundoDelDia(ahoraMs));
  } catch (e) {
    revision.value = { error: `⚠ ${textoError(e)}` };
  }
}

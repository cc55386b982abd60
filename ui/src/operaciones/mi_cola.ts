// The operator's own queue inside today's running order: songs put right after what is on air
// (or after the operator's earlier queued songs), with the rotation rules' warnings for each.
import { computed, effect, signal } from "@preact/signals";
import { modoAlAire } from "../estado/al_aire.ts";
import { mostrarAviso } from "../estado/aviso.ts";
import { cancionPorId } from "../estado/biblioteca.ts";
import type { Cancion } from "../estado/cancion.ts";
import { encolarConPlan, miCola, planEncolar, quitarDeMiCola } from "../estado/edicion_pauta.ts";
import { segundo } from "./en_vivo.ts";
import { filaEnHora, motor } from "./motor_auto.ts";
import { pauta, type ItemPauta } from "../estado/pauta.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { filasPasadasDeMedianoche } from "../base/textos.ts";
import { aHoraMinuto, aSegundos, desfaseZona, horaLocal, medianocheLocal, segundoDelDia } from "../base/tiempo.ts";

/** In "automatico" the row on air, else the row due by the clock; −1 when none. */
export function posicionReferencia(filas: ItemPauta[] = pauta.peek()): number {
  const actual = motor.peek().filaActual;
  if (modoAlAire.peek() === "automatico" && actual !== null) {
    const i = filas.findIndex((f) => f.id === actual);
    if (i >= 0) return i;
  }
  const due = filaEnHora(filas, horaLocal(reloj().ahora()));
  return due ? filas.indexOf(due) : -1;
}

/** The same place, followed every second: the views that show what comes next redraw when it moves. */
export const posicionAhora = computed(() => {
  void segundo.value;
  void motor.value;
  void modoAlAire.value;
  return posicionReferencia(pauta.value);
});

export async function encolarCancion(c: Cancion, donde: "siguiente" | "final", filas: ItemPauta[] = pauta.peek()): Promise<void> {
  const ahora = segundoDelDia(reloj().ahora());
  const plan = planEncolar(filas, posicionReferencia(filas), c, donde, miCola.peek(), ahora);
  if (!plan.ok) return mostrarAviso(plan.error);
  try {
    const r = await encolarConPlan(plan, c);
    const despues = r.despuesDe ? ` (después del ${r.despuesDe.toLowerCase()} que ya estaba)` : "";
    const manual = modoAlAire.peek() === "manual" ? " La cola suena sola en modo Automático." : "";
    mostrarAviso(`${donde === "siguiente" ? "⏭" : "➕"} "${c.titulo}" suena a las ${aHoraMinuto(r.inicio)}${despues}.${filasPasadasDeMedianoche(plan.cambios.eliminar.length)}${manual}`);
  } catch (e) {
    mostrarAviso(`⚠ No se pudo poner en cola: ${textoError(e)}`);
  }
}

export async function quitarDeCola(id: number): Promise<ItemPauta[] | null> {
  try {
    return await quitarDeMiCola(id);
  } catch (e) {
    mostrarAviso(`⚠ ${textoError(e)}`);
    return null;
  }
}

export async function adelantarEnCola(id: number): Promise<void> {
  const fila = pauta.peek().find((f) => f.id === id);
  const c = cancionPorId(fila?.cancion_id);
  if (!c) return;
  const filas = await quitarDeCola(id);
  if (filas) await encolarCancion(c, "siguiente", filas);
}

/** The rotation rules' warnings of each queued row's song at its time. */
export const avisosCola = signal<Map<number, string[]>>(new Map());
let revision = 0;

export function vigilarAvisosCola(): () => void {
  let anterior = "";
  return effect(() => {
    const ids = new Set(miCola.value);
    const filas = pauta.value.filter((f) => ids.has(f.id) && f.cancion_id !== null);
    const clave = filas.map((f) => `${f.id}@${f.hora}`).join();
    if (clave === anterior) return;
    anterior = clave;
    const pedido = ++revision;
    if (filas.length === 0) {
      avisosCola.value = new Map();
      return;
    }
    const medianoche = medianocheLocal(reloj().ahora());
    invocar<{ indice: number; motivos: string[] }[]>("revisar_con_reglas", {
      pasos: filas.map((f) => ({ cancion_id: f.cancion_id, ts_ms: medianoche + aSegundos(f.hora) * 1000 })),
      offsetMin: desfaseZona(new Date(reloj().ahora())),
    }).then(
      (r) => {
        if (pedido !== revision || !Array.isArray(r)) return;
        const m = new Map<number, string[]>();
        for (const x of r) if (filas[x.indice]) m.set(filas[x.indice].id, Array.isArray(x.motivos) ? x.motivos : []);
        avisosCola.value = m;
      },
      () => {},
    );
  });
}

// The AI's proposal of a running order: asked with an instruction, checked against the rotation
// rules whenever it is shown, and applied whole as today's order.
import { signal } from "@preact/signals";
import { ordenDelDia } from "./orden_del_dia.ts";
import { cambiarPauta, type ItemPauta } from "./pauta.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { aSegundos, desfaseZona, medianocheLocal } from "../base/tiempo.ts";

export const EJEMPLO_INSTRUCCION = "Pon música de adoración de 6 a 9 de la mañana y un devocional a las 12";

export const instruccion = signal("");
export const propuesta = signal<ItemPauta[] | null>(null);
/** Reasons per proposal row (by position) that break the rotation rules. */
export const problemasPropuesta = signal<Map<number, string[]>>(new Map());
export const estadoPropuesta = signal("");
export const generando = signal(false);

export const textoNoCumplen = (n: number) =>
  `🔁 ${n} ${n === 1 ? "canción de la propuesta no cumple" : "canciones de la propuesta no cumplen"} las reglas de rotación. Puedes aplicarla igual o pedirle a la IA otra propuesta.`;

async function revisar(filas: ItemPauta[]): Promise<void> {
  problemasPropuesta.value = new Map();
  const conCancion = filas.map((f, i) => ({ f, i })).filter((x) => x.f.tipo === "cancion" && typeof x.f.cancion_id === "number");
  if (conCancion.length === 0) return;
  const medianoche = medianocheLocal(reloj().ahora());
  try {
    const r = await invocar<{ indice: number; motivos: string[] }[]>("revisar_con_reglas", {
      pasos: conCancion.map((x) => ({ cancion_id: x.f.cancion_id, ts_ms: medianoche + aSegundos(x.f.hora) * 1000 })),
      offsetMin: desfaseZona(new Date(reloj().ahora())),
    });
    if (propuesta.peek() !== filas || !Array.isArray(r)) return;
    const m = new Map<number, string[]>();
    for (const x of r) {
      const k = conCancion[x.indice];
      if (k) m.set(k.i, Array.isArray(x.motivos) ? x.motivos : []);
    }
    problemasPropuesta.value = m;
  } catch (e) {
    estadoPropuesta.value = `⚠ ${textoError(e)}`;
  }
}

export async function generarPropuesta(): Promise<void> {
  const texto = instruccion.peek().trim();
  if (!texto) {
    estadoPropuesta.value = `Escribe una instrucción primero (ej. "${EJEMPLO_INSTRUCCION}").`;
    return;
  }
  generando.value = true;
  estadoPropuesta.value = "";
  try {
    const r = await invocar<ItemPauta[]>("generar_pauta_con_ia", { instruccion: texto });
    const filas = Array.isArray(r) ? r : [];
    propuesta.value = filas;
    estadoPropuesta.value = `La IA propuso ${filas.length} bloque(s). Revísalos abajo y aplícalos si te sirven.`;
    void revisar(filas);
  } catch (e) {
    estadoPropuesta.value = `Error: ${textoError(e)}`;
  } finally {
    generando.value = false;
  }
}

export async function aplicarPropuesta(): Promise<void> {
  const filas = propuesta.peek();
  if (!filas) return;
  try {
    await cambiarPauta("aplicar_pauta_generada", {
      items: filas.map((f, i) => ({ ...f, id: typeof f.id === "number" ? f.id : i, lista_cancion_ids: Array.isArray(f.lista_cancion_ids) ? f.lista_cancion_ids : [] })),
    });
    ordenDelDia.value = "hoy";
    estadoPropuesta.value = "Pauta de hoy actualizada con la propuesta de la IA.";
  } catch (e) {
    estadoPropuesta.value = `Error al aplicar: ${textoError(e)}`;
  }
}

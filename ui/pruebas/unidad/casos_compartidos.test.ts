// The tables of cases the program's tests read too: which new row is the airing on air when the
// order is replaced, which rows the play history holds and which still wait to air. One rule, on
// both sides.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { emparejarEmisiones, type Escucha } from "../../src/estado/emisiones.ts";
import { filaQueSigue } from "../../src/estado/misma_emision.ts";
import { estadosEnOrden } from "../../src/estado/orden_aire.ts";
import type { ItemPauta } from "../../src/estado/pauta.ts";
import { aSegundos, instanteLocal } from "../../src/base/tiempo.ts";

// Bundled tests run from ui/.pruebas/unidad; the tables live in tests/casos of the repository.
const casos = <T>(nombre: string): T[] => JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "tests", "casos", nombre), "utf8")) as T[];

type Fila = Pick<ItemPauta, "id" | "hora" | "tipo" | "cancion_id" | "ruta" | "lista_carpeta" | "lista_cancion_ids"> & { titulo?: string; duracion?: number };
const completa = (f: Fila): ItemPauta => ({ artista: "", categoria: "Música", modo_transicion: "esperar_fin", ...f, duracion: f.duracion ?? null, titulo: f.titulo ?? "" });

interface CasoMismaEmision {
  caso: string;
  fecha_viejas: string;
  viejas: Fila[];
  al_aire: number;
  fecha_nuevas: string;
  nuevas: Fila[];
  esperado: number | null;
}
for (const c of casos<CasoMismaEmision>("misma_emision.json"))
  test(`la misma emisión: ${c.caso}`, () => {
    const viejas = c.viejas.map(completa);
    const alAire = viejas.find((f) => f.id === c.al_aire)!;
    assert.equal(filaQueSigue(viejas, c.fecha_viejas, alAire, c.nuevas.map(completa), c.fecha_nuevas), c.esperado);
  });

interface CasoEmisiones {
  caso: string;
  fecha: string;
  filas: Fila[];
  historial: { fecha?: string; hora: string; cancion_id: number | null; tipo: string; titulo: string; origen?: string; fila_id?: number; relleno?: boolean }[];
  rutas?: Record<string, string>;
  emitidas: Record<string, string>;
  ahora?: string;
  esperan?: number[];
}
for (const c of casos<CasoEmisiones>("emisiones.json"))
  test(`lo que sonó: ${c.caso}`, () => {
    const escuchas: Escucha[] = c.historial.map((h) => ({
      timestamp: instanteLocal(h.fecha ?? c.fecha, h.hora),
      cancion_id: h.cancion_id,
      tipo: h.tipo,
      titulo: h.titulo,
      origen: h.origen ?? "automatico",
      fila_id: h.fila_id ?? null,
      relleno: h.relleno ?? false,
    }));
    const filas = c.filas.map(completa);
    const r = emparejarEmisiones(filas, c.fecha, escuchas, (id) => c.rutas?.[String(id)]);
    const horas = Object.fromEntries([...r].map(([id, t]) => [String(id), new Date(t).toTimeString().slice(0, 8)]));
    assert.deepEqual(horas, c.emitidas);
    if (!c.esperan || !c.ahora) return;
    // With no row on air, as the program sees the order: where the history leaves the air.
    const estados = estadosEnOrden(filas, c.fecha, r, { filaActual: null, filaEnAire: null, fechaFila: null, pendientes: [] }, aSegundos(c.ahora));
    assert.deepEqual(
      filas.filter((_, i) => estados[i] === "futura").map((f) => f.id).sort((a, b) => a - b),
      [...c.esperan].sort((a, b) => a - b),
    );
  });

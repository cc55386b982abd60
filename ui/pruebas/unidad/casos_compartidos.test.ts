// The tables of cases the program's tests read too: which new row is the airing on air when the
// order is replaced, and which rows the play history holds. One rule, on both sides.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { test } from "node:test";
import { emparejarEmisiones, type Escucha } from "../../src/estado/emisiones.ts";
import { filaQueSigue } from "../../src/estado/misma_emision.ts";
import type { ItemPauta } from "../../src/estado/pauta.ts";
import { instanteLocal } from "../../src/base/tiempo.ts";

// Bundled tests run from ui/.pruebas/unidad; the tables live in tests/casos of the repository.
const casos = <T>(nombre: string): T[] => JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "tests", "casos", nombre), "utf8")) as T[];

type Fila = Pick<ItemPauta, "id" | "hora" | "tipo" | "cancion_id" | "ruta" | "lista_carpeta" | "lista_cancion_ids"> & { titulo?: string };
const completa = (f: Fila): ItemPauta => ({ artista: "", categoria: "Música", duracion: 180, modo_transicion: "esperar_fin", ...f, titulo: f.titulo ?? "" });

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
  historial: { fecha?: string; hora: string; cancion_id: number | null; tipo: string; titulo: string }[];
  emitidas: Record<string, string>;
}
for (const c of casos<CasoEmisiones>("emisiones.json"))
  test(`lo que sonó: ${c.caso}`, () => {
    const escuchas: Escucha[] = c.historial.map((h) => ({ timestamp: instanteLocal(h.fecha ?? c.fecha, h.hora), cancion_id: h.cancion_id, tipo: h.tipo, titulo: h.titulo, origen: "automatico" }));
    const r = emparejarEmisiones(c.filas.map(completa), c.fecha, escuchas);
    const horas = Object.fromEntries([...r].map(([id, t]) => [String(id), new Date(t).toTimeString().slice(0, 8)]));
    assert.deepEqual(horas, c.emitidas);
  });

// Which rows of today's order aired, from the play history alone: rows matched to plays in time
// order, the page's own cases (lists, blocks, files without a song, plays that name their row, rows
// a replacement put in place of others, elements laid over the music).
import assert from "node:assert/strict";
import { test } from "node:test";
import { emparejarEmisiones, type Escucha } from "../../src/estado/emisiones.ts";
import type { ItemPauta } from "../../src/estado/pauta.ts";
import { instanteLocal } from "../../src/base/tiempo.ts";
import { fila } from "../fila_pauta.ts";

const FECHA = "2026-01-15";
const en = (hora: string, e: Partial<Escucha> = {}, fecha = FECHA): Escucha => ({ timestamp: instanteLocal(fecha, hora), cancion_id: null, tipo: "cancion", titulo: "", origen: "automatico", ...e });
const cancion = (hora: string, id: number, f: Partial<ItemPauta> = {}) => fila(hora, { cancion_id: id, ruta: `/m/${id}.mp3`, titulo: `Canción ${id}`, ...f });

interface Caso {
  caso: string;
  filas: ItemPauta[];
  escuchas: Escucha[];
  /** Index of each aired row in `filas`, with the hora of its play. */
  emitidas: [number, string][];
}

const lista = fila("11:00:00", { tipo: "lista", ruta: null, cancion_id: null, lista_cancion_ids: [4, 5, 6], titulo: "Lista" });
const carpeta = fila("12:00:00", { tipo: "lista", ruta: null, cancion_id: null, lista_carpeta: "/m/rock", titulo: "Rock" });
const casos: Caso[] = [
  {
    caso: "un bloque manual por su título; un archivo sin canción por el suyo",
    filas: [fila("09:00:00", { tipo: "manual", ruta: null, cancion_id: null, titulo: "Noticias" }), fila("09:10:00", { ruta: "/cunas/1.mp3", cancion_id: null, titulo: "Cuña 1" })],
    escuchas: [en("09:00:01", { tipo: "manual", titulo: "Noticias" }), en("09:10:02", { titulo: "Cuña 1" })],
    emitidas: [
      [0, "09:00:01"],
      [1, "09:10:02"],
    ],
  },
  {
    caso: "una lista por la primera canción suya que sonó; su carpeta por la ruta de la canción",
    filas: [lista, carpeta],
    escuchas: [en("11:00:01", { cancion_id: 5 }), en("11:03:00", { cancion_id: 6 }), en("12:00:02", { cancion_id: 70 })],
    emitidas: [
      [0, "11:00:01"],
      [1, "12:00:02"],
    ],
  },
  {
    caso: "la botonera, los pisadores y la hora encima de la música no son filas",
    filas: [cancion("10:00:00", 1)],
    escuchas: [en("10:00:30", { cancion_id: 1, origen: "botonera" }), en("10:00:40", { cancion_id: 1, origen: "pisador" })],
    emitidas: [],
  },
  {
    caso: "una escucha que nombra su fila es de esa fila aunque una edición la corrió",
    filas: [cancion("10:04:30", 1)],
    escuchas: [en("10:00:00", { cancion_id: 1, fila_id: -1 })],
    emitidas: [[0, "10:00:00"]],
  },
  {
    caso: "una fila de ayer con el mismo id no cuenta para hoy",
    filas: [cancion("23:56:07", 28)],
    escuchas: [en("23:58:30", { cancion_id: 28, fila_id: -1 }, "2026-01-14")],
    emitidas: [],
  },
];

for (const c of casos)
  test(c.caso, () => {
    // Rows are numbered by the fixture; a play that names "-1" names the first row.
    const escuchas = c.escuchas.map((e) => (e.fila_id === -1 ? { ...e, fila_id: c.filas[0].id } : e));
    const rutas = new Map([[70, "/m/rock/70.mp3"]]);
    const r = emparejarEmisiones(c.filas, FECHA, escuchas, (id) => rutas.get(id));
    assert.deepEqual(
      [...r].map(([id, t]) => [c.filas.findIndex((f) => f.id === id), new Date(t).toTimeString().slice(0, 8)]).sort(),
      c.emitidas,
    );
  });

test("una fila nueva de un reemplazo no sonó, aunque tenga la canción que sonó bajo una fila que ya no está", () => {
  const f = cancion("10:00:30", 1);
  const r = emparejarEmisiones([f], FECHA, [en("10:00:00", { cancion_id: 1, fila_id: 3 })]);
  assert.deepEqual([...r.keys()], []);
});

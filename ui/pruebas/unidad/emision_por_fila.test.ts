// A row aired when a play names it, on the air itself (a fake clock, the engine in Automático,
// judged by the play history): a new row of a replaced order has not aired whatever song it holds,
// a row added just before the row on air of a late day plays after it, and while a fill plays the
// list shows no row as on air and counts the next row down to when it really enters.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import { fijarPauta, pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { estadoFila } from "../../src/estado/pauta_filas.ts";
import { emitidasDeHoy, estadosDelOrden, instantaneaLocal, sonandoEnFila, valoresEnVivo } from "../../src/operaciones/en_vivo.ts";
import { aSegundos, segundoDelDia } from "../../src/base/tiempo.ts";
import { apagar, cancion, empezar, fila, historial, hoy, nuevoPuente, r, segundos } from "./aire_simulado.ts";

const RELLENO = 900;
let proximoRelleno = RELLENO;
beforeEach(() => {
  proximoRelleno = RELLENO;
  nuevoPuente(() => ({ cancion_id: proximoRelleno++ }));
});
afterEach(apagar);

const rellenos = () => Array.from({ length: 40 }, (_, i) => cancion(RELLENO + i, 180));
let idNuevo = 5000;
/** A song row of song `id`; a new id unless one is given. */
const cf = (hora: string, id: number, f: Partial<ItemPauta> = {}) => fila(hora, { cancion_id: id, ruta: `/m/${id}.mp3`, titulo: `Canción ${id}`, duracion: 180, ...f });
const nueva = (hora: string, id: number, f: Partial<ItemPauta> = {}) => cf(hora, id, { id: idNuevo++, ...f });
const hasta = async (h: number, mi: number, s = 0) => segundos(Math.max(0, Math.round((hoy(h, mi, s) - r.ahora()) / 1000)));
/** The order's songs the history holds, in order, fills left out. */
const aire = () => historial.map((e) => e.cancion_id as number).filter((id) => id < RELLENO);
const vivo = () => valoresEnVivo(instantaneaLocal(), pauta.value, r.ahora(), emitidasDeHoy.value);
const estadoDe = (f: ItemPauta) => {
  const v = vivo();
  const i = pauta.value.findIndex((x) => x.id === f.id);
  const marcas = { alAire: v.filaAlAire, siguiente: v.filaSiguiente, pausado: false, sonando: v.sonando, hastaSiguiente: v.hastaSiguiente };
  return estadoFila(pauta.value[i], estadosDelOrden.value[i] ?? "futura", aSegundos(pauta.value[i].hora), marcas, Math.floor(segundoDelDia(r.ahora())));
};

describe("un orden reemplazado: una fila nueva no sonó, tenga la canción que tenga", () => {
  // 23:20 the jingle and a song air; a fill follows. 23:30 the day is put on air again with new
  // rows only, its jingle at 23:45 (25 min after the one that aired). The rows of 23:33–23:39 air
  // at their times, then the new jingle, then the song after it.
  test("el jingle de las 23:45 no se queda con el de las 23:20; las filas de antes suenan", async () => {
    fijarBiblioteca([cancion(9, 10), cancion(1), cancion(3), cancion(4), cancion(5), cancion(6), ...rellenos()]);
    await empezar(hoy(23, 20), [cf("23:20:00", 9, { duracion: 10, categoria: "Jingle" }), cf("23:20:10", 1)]);
    await hasta(23, 30);
    assert.deepEqual(aire(), [9, 1]);
    const despues = [nueva("23:33:00", 3), nueva("23:36:00", 4), nueva("23:39:00", 5), nueva("23:45:00", 9, { duracion: 10, categoria: "Jingle" }), nueva("23:45:10", 6)];
    fijarPauta(despues);
    await segundos(1);
    assert.equal(estadoDe(despues[3]), "En 14 min", "the new jingle has not aired");
    assert.notEqual(estadoDe(despues[0]), "No sonó");
    await hasta(23, 50);
    assert.deepEqual(aire(), [9, 1, 3, 4, 5, 9, 6]);
  });
});

describe("una fila agregada justo antes de la que suena en un día atrasado", () => {
  // The day runs 2 min 14 s late: the 10:03 row came in at 10:05:11. At 10:05:30 a row is added at
  // 10:02:40, 20 s before that row's time: it plays next, after it; then the day goes on.
  test("suena después de la que suena, no queda en «No sonó»", async () => {
    fijarBiblioteca([cancion(1), cancion(2), cancion(3), cancion(7), ...rellenos()]);
    const filas = [cf("10:00:00", 1), cf("10:03:00", 2), cf("10:06:00", 3)];
    await empezar(hoy(10, 2, 14), filas);
    await hasta(10, 5, 30);
    assert.deepEqual(aire(), [1, 2]);
    const agregada = nueva("10:02:40", 7);
    fijarPauta([filas[0], agregada, filas[1], filas[2]]);
    await segundos(1);
    assert.notEqual(estadoDe(agregada), "No sonó");
    await hasta(10, 16);
    assert.deepEqual(aire().slice(0, 4), [1, 2, 7, 3]);
  });
});

describe("mientras suena un relleno", () => {
  // The 10:00 row aired and ended at 10:02:57; a fill plays until the 10:10 row comes due.
  test("ninguna fila dice «Sonando ahora» con el relleno, y la siguiente cuenta hasta su hora", async () => {
    fijarBiblioteca([cancion(1), cancion(2), ...rellenos()]);
    const filas = [cf("10:00:00", 1), cf("10:10:00", 2)];
    await empezar(hoy(10, 0), filas);
    await hasta(10, 4, 0);
    assert.ok(aire().length === 1 && historial.length === 2, "a fill plays");
    const v = vivo();
    assert.equal(v.filaAlAire, null);
    assert.equal(sonandoEnFila(filas[0], v), null);
    assert.equal(estadoDe(filas[0]), "Ya sonó");
    assert.equal(estadoDe(filas[1]), "Entra en 6:00");
    await hasta(10, 10, 5);
    assert.deepEqual(aire(), [1, 2]);
  });
});

// What is on air is the same airing wherever today's order moves it: a list on air goes on at the
// song it plays, a song moved by any length never starts again, and going back to Automático
// after a row was put on air by hand takes what sounds and goes on from the first row not aired.
// What is checked is what the history records, in order.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { fijarModo, modoAlAire } from "../../src/estado/al_aire.ts";
import { biblioteca, fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import { motor } from "../../src/operaciones/motor_auto.ts";
import { manual, tocarAhora, tocarDesdeFila } from "../../src/operaciones/reproductor.ts";
import { fijarPauta, pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { vaciar } from "../reloj_falso.ts";
import { apagar, cancion, empezar, fila, historial as registrado, hoy, nuevoPuente, p, r, segundos } from "./aire_simulado.ts";

const RELLENO = 500;
let proximoRelleno = RELLENO;

beforeEach(() => {
  proximoRelleno = RELLENO;
  nuevoPuente(() => ({ cancion_id: proximoRelleno++ }));
});
afterEach(apagar);

const rellenos = () => Array.from({ length: 30 }, (_, i) => cancion(RELLENO + i, 180));

/** The songs the history recorded, in order. */
const emitidas = () => registrado.map((e) => e.cancion_id as number | null);
const repetidas = (v: (number | null)[]) => v.filter((id, i) => id !== null && id < RELLENO && v.indexOf(id) !== i);
const renumerada = (f: ItemPauta, nuevoId: boolean, cambios: Partial<ItemPauta>): ItemPauta => ({ ...f, ...cambios, id: nuevoId ? f.id + 10_000 : f.id });

/** Seconds until the fake clock reads the given time of 15 January. */
const hasta = async (h: number, mi: number, s = 0) => segundos(Math.max(0, Math.round((hoy(h, mi, s) - r.ahora()) / 1000)));

describe("una lista al aire sigue en la canción que suena", () => {
  // A list of ten songs plays its fifth when an earlier item is edited and the day put on air
  // again: the list comes back 7 s later (or 5 min earlier), with its id kept by the program or,
  // from a path that does not keep it, under a new one.
  for (const nuevoId of [false, true])
    for (const corrida of [7, -300, 20 * 60])
      test(`corrida ${corrida} s${nuevoId ? ", con otro id" : ""}: 1 2 3 4 5 6 …, nunca otra vez 1`, async () => {
        const lista = Array.from({ length: 10 }, (_, i) => cancion(i + 1, 180));
        fijarBiblioteca([...lista, cancion(40), ...rellenos()]);
        const l = fila("10:00:00", { tipo: "lista", ruta: null, cancion_id: null, duracion: null, lista_cancion_ids: lista.map((c) => c.id), titulo: "Lista" });
        const despues = fila("11:00:00", { cancion_id: 40, ruta: "/m/40.mp3" });
        await empezar(hoy(10, 0), [l, despues]);
        await hasta(10, 13, 0); // 177 s each: the fifth started at 10:11:48
        assert.equal(motor.peek().indiceLista, 4);
        const a = (s: number) => `10:${String(Math.floor((s + 0) / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
        fijarPauta([renumerada(l, nuevoId, { hora: corrida >= 0 ? a(corrida) : "09:55:00" }), despues]);
        await hasta(10, 29, 0);
        assert.deepEqual(emitidas(), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
      });
});

describe("una canción corrida por cualquier largo no vuelve a empezar", () => {
  // 10:00:30: a 4-min item is put before the song on air (song 3 at 10:00:00, song 1 at 10:04:00,
  // song 2 at 10:07:00). Song 1 plays on once; song 2 follows at its time; nothing twice.
  for (const nuevoId of [false, true])
    test(`ítem de 4 min antes${nuevoId ? ", filas nuevas" : ""}: 1 una sola vez`, async () => {
      fijarBiblioteca([cancion(1), cancion(2), cancion(3, 240), ...rellenos()]);
      const a = fila("10:00:00", { cancion_id: 1, ruta: "/m/1.mp3" });
      const b = fila("10:03:00", { cancion_id: 2, ruta: "/m/2.mp3" });
      await empezar(hoy(10, 0), [a, b]);
      await hasta(10, 0, 30);
      const tres = fila("10:00:00", { cancion_id: 3, ruta: "/m/3.mp3", duracion: 240 });
      fijarPauta([tres, renumerada(a, nuevoId, { hora: "10:04:00" }), renumerada(b, nuevoId, { hora: "10:07:00" })]);
      await hasta(10, 15, 0);
      const v = emitidas();
      assert.deepEqual(repetidas(v), [], `history ${v.join(" ")}`);
      assert.equal(v[0], 1);
      assert.ok(v.includes(2), `history ${v.join(" ")}`);
    });
});

describe("volver a Automático después de poner al aire a mano", () => {
  // 12:08:39, in Automático: ⋯ of the next row → "📡 Poner al aire ahora": the mode goes to Manual
  // and the row's jingle plays, then the manual player goes on along the order. "Automático" 17 s
  // later: what sounds is the engine's track (never cut), and the air goes on from the first row
  // not yet aired, cross-faded at its mix point.
  test("el jingle, la 13 y la 16 suenan una vez; la 16 no se corta; sigue la 17", async () => {
    fijarBiblioteca([cancion(11, 900), cancion(12, 6), cancion(13, 10), cancion(16, 180), cancion(17, 180), ...rellenos()]);
    const filas = [
      fila("12:00:00", { cancion_id: 11, ruta: "/m/11.mp3", duracion: 900 }),
      fila("12:10:00", { cancion_id: 12, ruta: "/m/12.mp3", duracion: 6, categoria: "Jingle" }),
      fila("12:10:06", { cancion_id: 13, ruta: "/m/13.mp3", duracion: 10 }),
      fila("12:10:16", { cancion_id: 16, ruta: "/m/16.mp3" }),
      fila("12:13:16", { cancion_id: 17, ruta: "/m/17.mp3" }),
      fila("12:16:16", { cancion_id: 18, ruta: "/m/18.mp3" }),
    ];
    await empezar(hoy(12, 0), filas);
    await hasta(12, 8, 39);
    tocarDesdeFila(pauta.peek(), filas[1]);
    await vaciar();
    assert.equal(modoAlAire.peek(), "manual");
    await hasta(12, 8, 56);
    assert.equal(manual.peek().rutaActual, "/m/16.mp3");
    const antes = p.llamadas.length;
    fijarModo("automatico");
    await hasta(12, 20, 0);
    const v = emitidas();
    assert.deepEqual(v.slice(0, 5), [11, 12, 13, 16, 17], `history ${v.join(" ")}`);
    assert.deepEqual(repetidas(v), [], `history ${v.join(" ")}`);
    const despues = p.llamadas.slice(antes).map((l) => l.nombre).filter((n) => ["reproducir_audio", "cruzar_a_cancion", "detener_audio"].includes(n));
    assert.equal(despues[0], "cruzar_a_cancion", `the song by hand fades out under the next: ${despues.join(" ")}`);
    assert.equal(p.llamadas.slice(antes).find((l) => l.nombre === "cruzar_a_cancion")?.args.ruta, "/m/17.mp3");
  });

  // In Manual the operator played a library song of no row; the row due by the clock already
  // aired. "Automático": the song plays on to its mix point, then the next row not aired comes in.
  test("una canción de la biblioteca en Manual sigue; después entra la fila que no sonó, no la que ya sonó", async () => {
    fijarBiblioteca([cancion(11, 120), cancion(12), cancion(20), ...rellenos()]);
    const filas = [fila("12:00:00", { cancion_id: 11, ruta: "/m/11.mp3", duracion: 120 }), fila("12:05:00", { cancion_id: 12, ruta: "/m/12.mp3" })];
    await empezar(hoy(12, 0), filas);
    await hasta(12, 1, 0);
    fijarModo("manual");
    await tocarAhora(biblioteca.peek().lista.findIndex((c) => c.id === 20));
    await hasta(12, 1, 30);
    const antes = p.llamadas.length;
    fijarModo("automatico");
    await hasta(12, 8, 0);
    const v = emitidas();
    assert.deepEqual(v.slice(0, 3), [11, 20, 12], `history ${v.join(" ")}`);
    const despues = p.llamadas.slice(antes).filter((l) => ["reproducir_audio", "cruzar_a_cancion", "detener_audio"].includes(l.nombre));
    assert.deepEqual(despues.map((l) => `${l.nombre}:${l.args.ruta ?? ""}`)[0], "cruzar_a_cancion:/m/12.mp3");
    // It came in at song 20's mix point (12:01:00 + 177 s), not when the mode changed.
    const entrada = registrado.find((e) => e.cancion_id === 12);
    assert.ok((entrada?.timestamp as number) >= hoy(12, 3, 57));
  });
});

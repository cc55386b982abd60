// Today's order replaced while a song plays, in every way a station replaces it: rows moved by an
// edit before them, an item added before the song on air, a row taken out, the assistant's undo,
// the 24/7 load or the day put on air again with every row new. Whatever ids the rows come back
// with, the song that plays is started once, and no song of the order is started twice.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import { motor } from "../../src/operaciones/motor_auto.ts";
import { fijarPauta, pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { aHora, aSegundos } from "../../src/base/tiempo.ts";
import { vaciar } from "../reloj_falso.ts";
import { apagar, cancion, empezar, hoy, nuevoPuente, p, r } from "./aire_simulado.ts";

/** A small deterministic generator, so that a failing case can be run again by its seed. */
function azar(semilla: number) {
  let x = semilla >>> 0 || 1;
  const siguiente = () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 4294967296;
  };
  return {
    real: siguiente,
    entero: (a: number, b: number) => a + Math.floor(siguiente() * (b - a + 1)),
    uno: <T>(v: T[]): T => v[Math.floor(siguiente() * v.length)],
  };
}

const FILL_DESDE = 500;

let proximoRelleno = FILL_DESDE;
let idFila = 1000;

const filaDe = (c: Cancion, hora: string, porRuta: boolean): ItemPauta => ({
  id: idFila++,
  hora,
  titulo: c.titulo,
  artista: c.artista,
  categoria: "Música",
  tipo: "cancion",
  ruta: c.ruta,
  cancion_id: porRuta ? null : c.id,
  duracion: c.duracion ?? 0,
  lista_carpeta: null,
  lista_cancion_ids: [],
  modo_transicion: "esperar_fin",
});

/** Every song started, by its file's number, in order. */
const iniciadas = () =>
  p.llamadas.filter((l) => l.nombre === "reproducir_audio" || l.nombre === "cruzar_a_cancion").map((l) => Number(String(l.args.ruta).replace(/^\/m\/(\d+)\.mp3$/, "$1")));

beforeEach(() => {
  proximoRelleno = FILL_DESDE;
  nuevoPuente(() => ({ cancion_id: proximoRelleno++ }));
});
afterEach(apagar);

type Reemplazo = "correr" | "insertar_antes" | "quitar" | "deshacer" | "carga_247" | "otra_vez";
const REEMPLAZOS: Reemplazo[] = ["correr", "insertar_antes", "quitar", "deshacer", "carga_247", "otra_vez"];

/** Rows from index `desde` on moved by `delta` seconds. */
const corridas = (filas: ItemPauta[], desde: number, delta: number) => filas.map((f, i) => (i >= desde ? { ...f, hora: aHora(Math.max(0, aSegundos(f.hora) + delta)) } : f));
/** The same rows under new ids, as an order built afresh comes back; some keep theirs when `algunas`. */
const renumeradas = (filas: ItemPauta[], a: ReturnType<typeof azar>, algunas: boolean) => filas.map((f) => (algunas && a.real() < 0.5 ? f : { ...f, id: idFila++ }));

/** One replacement of the order of the kind asked, as the page would receive it. */
function reemplazar(tipo: Reemplazo, filas: ItemPauta[], anteriores: ItemPauta[][], a: ReturnType<typeof azar>, nuevas: (largos?: number[]) => Cancion, porRuta: boolean): ItemPauta[] {
  const suena = motor.peek().filaActual;
  const k = Math.max(0, filas.findIndex((f) => f.id === suena));
  switch (tipo) {
    case "correr": {
      // An earlier item got longer or shorter: the rows from it on move, the song on air too.
      const desde = a.entero(0, k);
      return renumeradas(corridas(filas, desde, a.uno([-20, -7, 7, 20, a.entero(-50, 50)])), a, true);
    }
    case "insertar_antes": {
      const c = nuevas([5, 10, 20, 30]);
      const desde = a.entero(0, k);
      const antes = desde > 0 ? filas[desde - 1] : null;
      const hora = antes ? aHora(aSegundos(antes.hora) + 1) : aHora(Math.max(0, aSegundos(filas[0].hora) - (c.duracion ?? 0)));
      const movidas = corridas(filas, desde, c.duracion ?? 0);
      return renumeradas([...movidas.slice(0, desde), filaDe(c, hora, porRuta), ...movidas.slice(desde)], a, true);
    }
    case "quitar": {
      // A row other than the one on air goes, and the rows after it come earlier by its length.
      const i = a.entero(0, filas.length - 1);
      if (i === k && filas.length > 1) return reemplazar("correr", filas, anteriores, a, nuevas, porRuta);
      const largo = filas[i].duracion ?? 0;
      return renumeradas(corridas(filas, i + 1, -largo).filter((_, j) => j !== i), a, true);
    }
    case "deshacer": {
      // Back to an earlier order: rows still there keep their ids, the others come back anew.
      const foto = anteriores.length ? anteriores[anteriores.length - 1] : filas;
      const hay = new Set(filas.map((f) => f.id));
      return foto.map((f) => (hay.has(f.id) ? f : { ...f, id: idFila++ }));
    }
    case "carga_247":
      // The day's final log loaded as the order: every row is new, the songs at their times.
      return renumeradas(filas, a, false);
    case "otra_vez":
      // The day put on air again after an edit: the rows of the playing hour come back anew.
      return renumeradas(corridas(filas, a.entero(0, k), a.uno([0, 7, 20])), a, false);
  }
}

describe("la pauta reemplazada mientras suena una canción", () => {
  const CASOS = 60;
  for (let semilla = 1; semilla <= CASOS; semilla++)
    test(`caso ${semilla}: la canción al aire empieza una sola vez`, async () => {
      const a = azar(semilla * 7919);
      const porRuta = semilla % 5 === 0;
      const canciones: Cancion[] = [];
      let proximaCancion = 1;
      // Songs of a minute and more; what an edit adds before the song on air is short (an ID, a
      // jingle, a spot), so the song moves by less than its own length.
      const nuevas = (largos = [60, 90, 150, 180, 240]) => {
        const c = cancion(proximaCancion++, a.uno(largos));
        canciones.push(c);
        return c;
      };
      let t = aSegundos("10:00:00");
      let filas: ItemPauta[] = [];
      for (let i = 0; i < 14; i++) {
        const c = nuevas();
        filas.push(filaDe(c, aHora(t), porRuta));
        t += c.duracion ?? 0;
      }
      const fin = t;
      const rellenos = Array.from({ length: 80 }, (_, i) => cancion(FILL_DESDE + i, 180));
      fijarBiblioteca([...canciones, ...rellenos]);

      await empezar(hoy(10, 0), filas);

      const anteriores: ItemPauta[][] = [];
      const reemplazos = a.entero(1, 3);
      const hechos: string[] = [];
      for (let n = 0; n < reemplazos; n++) {
        // Until some moment while a song of the order plays.
        const hasta = r.ahora() + a.entero(5, 400) * 1000;
        while (r.ahora() < hasta) {
          r.avanzar(1000);
          await vaciar();
        }
        const pista = motor.peek().pista;
        if (!pista || pista.cancionId === null || pista.cancionId >= FILL_DESDE) continue;
        const tipo = a.uno(REEMPLAZOS);
        const nueva = reemplazar(tipo, filas, anteriores, a, nuevas, porRuta);
        hechos.push(`${tipo} mientras sonaba ${pista.cancionId}`);
        anteriores.push(filas);
        filas = nueva;
        fijarBiblioteca([...canciones, ...rellenos]);
        fijarPauta(filas);
        // The order arrives a tick or two after it was sent, at any point of the second.
        r.avanzar(a.entero(0, 999));
        await vaciar();
      }
      const hasta = hoy(10, 0) + (fin - aSegundos("10:00:00") + 600) * 1000;
      while (r.ahora() < hasta) {
        r.avanzar(1000);
        await vaciar();
      }
      const veces = new Map<number, number>();
      for (const id of iniciadas()) veces.set(id, (veces.get(id) ?? 0) + 1);
      const repetidas = [...veces].filter(([, n]) => n > 1).map(([id]) => id);
      assert.deepEqual(repetidas, [], `semilla ${semilla}: ${hechos.join(", ")}; arranques ${iniciadas().join(" ")}; pauta ${pauta.peek().map((f) => `${f.hora}=${f.cancion_id ?? f.ruta}#${f.id}`).join(" ")}`);
    });
});

// Whatever row brings it, the song on air is never cross-faded into: a row of it that enters at
// its mix point is the row on air, and a list that starts with it starts with its next song.
describe("la canción al aire no vuelve a entrar por otra fila", () => {
  const fila = (hora: string, f: Partial<ItemPauta>): ItemPauta => ({ ...filaDe(cancion(1, 180), hora, false), ...f });
  const casos: { nombre: string; filas: () => ItemPauta[]; esperado: number[] }[] = [
    {
      nombre: "una lista que empieza con ella: entra su segunda canción",
      filas: () => [fila("10:00:00", {}), fila("10:01:00", { tipo: "lista", ruta: null, cancion_id: null, duracion: null, lista_cancion_ids: [1, 2] })],
      esperado: [1, 2],
    },
    {
      nombre: "otra fila de ella que entra en su mezcla: sigue sonando y después, un relleno",
      filas: () => [fila("10:00:00", {}), fila("10:04:30", {})],
      esperado: [1, FILL_DESDE],
    },
  ];
  for (const c of casos)
    test(c.nombre, async () => {
      fijarBiblioteca([cancion(1, 180), cancion(2, 180), ...Array.from({ length: 5 }, (_, i) => cancion(FILL_DESDE + i, 180))]);
      await empezar(hoy(10, 0), c.filas());
      for (let s = 0; s < 177 + 170; s++) {
        r.avanzar(1000);
        await vaciar();
      }
      assert.deepEqual(iniciadas().slice(0, 2), c.esperado);
      assert.equal(iniciadas().filter((id) => id === 1).length, 1);
    });
});

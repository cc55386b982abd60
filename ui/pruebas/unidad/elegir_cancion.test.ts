import assert from "node:assert/strict";
import { test } from "node:test";
import type { Cancion } from "../../src/estado/cancion.ts";
import { MAX_OPCIONES, opcionesVisibles } from "../../src/estado/elegir_cancion.ts";
import { claveTexto } from "../../src/base/textos.ts";

const canciones: Cancion[] = Array.from({ length: 1200 }, (_, i) => ({
  id: i + 1,
  ruta: `/m/${i + 1}.mp3`,
  titulo: i === 1100 ? "Canción de la Ñusta" : `Tema ${i + 1}`,
  artista: i % 2 ? "José" : "Ana",
  duracion: 180,
}));
const claves = canciones.map((c) => claveTexto(`${c.titulo} ${c.artista}`));

test("una biblioteca grande se ofrece por búsqueda: a lo sumo 300, sin acentos, y siempre la ya escogida", () => {
  const casos: [string, number | null, number[] | number][] = [
    ["", null, MAX_OPCIONES],
    ["", 1150, MAX_OPCIONES + 1],
    ["cancion de la nusta", null, [1101]],
    ["JOSE", null, MAX_OPCIONES],
    ["tema 119", 5, [5, 119, 1190, 1191, 1192, 1193, 1194, 1195, 1196, 1197, 1198, 1199]],
    ["no existe", 7, [7]],
  ];
  for (const [busqueda, elegida, esperado] of casos) {
    const r = opcionesVisibles(canciones, claves, busqueda, elegida);
    if (typeof esperado === "number") assert.equal(r.length, esperado, busqueda);
    else assert.deepEqual(r.map((c) => c.id), esperado, busqueda);
    if (elegida !== null) assert.ok(r.some((c) => c.id === elegida));
  }
});

import assert from "node:assert/strict";
import { test } from "node:test";
import type { Cancion } from "../../src/estado/cancion.ts";
import { AJUSTES_ELEMENTOS, colocarElementos, colocarSegunIa, pool, poolPorTipo, type Elemento } from "../../src/estado/elementos_lista.ts";
import type { ItemLista } from "../../src/estado/listas.ts";

const c = (id: number, o: Partial<Cancion> = {}): Cancion => ({ id, ruta: `/m/${id}.mp3`, titulo: `C${id}`, artista: "", duracion: 10, ...o });
const cancionesDe = (n: number, desde = 1): ItemLista[] => Array.from({ length: n }, (_, i) => ({ cancion_id: desde + i, categoria: "Música", auto: false }));
const elementos: Elemento[] = [c(900), c(901)].map((x) => ({ cancion: x, categoria: "Jingle" }));
/** "E" for an element the system put, the song id otherwise. */
const forma = (r: ItemLista[]) => r.map((i) => (i.auto ? "E" : i.categoria === "Comercial" ? "C" : String(i.cancion_id))).join(" ");

test("inteligente, 12 canciones, nunca más de 4 seguidas: elementos antes de la 1, la 5 y la 9", () => {
  const r = colocarElementos(cancionesDe(12), elementos, { ...AJUSTES_ELEMENTOS, modo: "inteligente", limite: 4, alPrincipio: true });
  assert.equal(forma(r), "E 1 2 3 4 E 5 6 7 8 E 9 10 11 12");
});

test("automático cada 3 con un comercial tras la segunda: la cuenta vuelve a empezar después del comercial", () => {
  const items = [...cancionesDe(2), { cancion_id: 50, categoria: "Comercial", auto: false }, ...cancionesDe(5, 3)];
  const r = colocarElementos(items, elementos, { ...AJUSTES_ELEMENTOS, modo: "automatico", cada: 3, alPrincipio: false, alFinal: true });
  assert.equal(forma(r), "1 2 C 3 4 5 E 6 7 E");
});

test("inteligente tras los comerciales: un elemento antes de volver a la música; la lista que empieza con un comercial no lleva uno al principio", () => {
  const items = [{ cancion_id: 50, categoria: "Comercial", auto: false }, ...cancionesDe(3)];
  const r = colocarElementos(items, elementos, { ...AJUSTES_ELEMENTOS, modo: "inteligente", limite: 10, alPrincipio: true });
  assert.equal(forma(r), "C E 1 2 3");
});

test("orden: al azar nunca repite el anterior, con uno solo siempre ese; en fila van por turno", () => {
  const doce = cancionesDe(12);
  const ids = (r: ItemLista[]) => r.filter((i) => i.auto).map((i) => i.cancion_id);
  const azar = colocarElementos(doce, elementos, { ...AJUSTES_ELEMENTOS, modo: "automatico", cada: 2 }, () => 0);
  assert.deepEqual(ids(azar), [900, 901, 900, 901, 900, 901]);
  const uno = colocarElementos(doce, elementos.slice(0, 1), { ...AJUSTES_ELEMENTOS, modo: "automatico", cada: 2 }, () => 0.99);
  assert.deepEqual(new Set(ids(uno)), new Set([900]));
  const fila = colocarElementos(doce, [...elementos, { cancion: c(902), categoria: "Jingle" }], { ...AJUSTES_ELEMENTOS, modo: "automatico", cada: 4, orden: "fila" });
  assert.deepEqual(ids(fila), [900, 901, 902]);
});

test("según la IA: cada ubicación antes de su canción, la última después de todo; el nombrado si está, si no el turno", () => {
  const r = colocarSegunIa(cancionesDe(3), elementos, [{ antes_de: 0, elemento_id: 901 }, { antes_de: 3, elemento_id: 777 }, { antes_de: 2, elemento_id: 900 }], "fila");
  assert.deepEqual(r.map((i) => (i.auto ? `E${i.cancion_id}` : String(i.cancion_id))), ["E901", "1", "2", "E900", "3", "E900"]);
});

test("el pool por tipo: sin bloqueadas, sin pisadores repetidos, la hora aparte, cada canción una vez", () => {
  const lista = [
    c(1, { categoria_clase: "jingle" }),
    c(2, { categoria_clase: "jingle", uso: "bloqueada" }),
    c(3, { categoria_clase: "pisador" }),
    c(4, { categoria_clase: "comercial" }),
    c(5, { ruta: "orquil://hora", categoria_clase: "jingle" }),
    c(6),
  ];
  const porTipo = poolPorTipo(lista, [lista[2]]);
  assert.deepEqual(
    [...porTipo.entries()].map(([t, es]) => [t, es.map((e) => e.cancion.id)]),
    [["pisadores", [3]], ["Jingle", [1]], ["Promoción", []], ["Comercial", [4]], ["hora", [5]]],
  );
  assert.deepEqual(pool(porTipo, ["hora", "pisadores", "Comercial"]).map((e) => [e.cancion.id, e.categoria]), [[3, "Jingle"], [4, "Comercial"], [5, "Jingle"]]);
});

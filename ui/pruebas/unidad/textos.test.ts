import assert from "node:assert/strict";
import { test } from "node:test";
import { claveTexto, colorSiguiente, compararTexto, diasCortos, fechaLarga, hora12, horaHasta, nombreColor, PALETA, sumarDias } from "../../src/base/textos.ts";
import { COLORES } from "../../src/operaciones/botonera.ts";

test("horas de 12: medianoche y mediodía son 12, 24 es el fin del día en las listas «hasta»", () => {
  const casos: [number, string][] = [
    [0, "12 a. m."],
    [6, "6 a. m."],
    [11, "11 a. m."],
    [12, "12 p. m."],
    [13, "1 p. m."],
    [23, "11 p. m."],
  ];
  for (const [h, t] of casos) assert.equal(hora12(h), t, `hora ${h}`);
  assert.equal(horaHasta(24), "12 a. m. (medianoche)");
  assert.equal(horaHasta(22), "10 p. m.");
});

test("fecha larga con mayúscula inicial, y días sumados por el calendario", () => {
  assert.equal(fechaLarga("2026-12-14"), "Lunes, 14 de diciembre de 2026");
  assert.equal(fechaLarga("2027-01-01"), "Viernes, 1 de enero de 2027");
  assert.equal(fechaLarga("no es fecha"), "no es fecha");
  assert.equal(sumarDias("2026-12-31", 1), "2027-01-01");
  assert.equal(sumarDias("2024-03-01", -1), "2024-02-29");
});

test("claves de texto sin acentos ni mayúsculas; orden español", () => {
  assert.equal(claveTexto("Canción ÑANDÚ Pérez"), "cancion nandu perez");
  assert.equal(claveTexto("Canción"), claveTexto("CANCION"));
  const orden = ["zeta", "Ñu", "nube", "Ángel", "oso"].sort(compararTexto);
  assert.deepEqual(orden, ["Ángel", "nube", "Ñu", "oso", "zeta"]);
  assert.deepEqual(["Tema 10", "Tema 9"].sort(compararTexto), ["Tema 9", "Tema 10"]);
});

test("paleta de doce en orden; el color nuevo da la vuelta", () => {
  assert.equal(PALETA.length, 12);
  assert.equal(colorSiguiente(0), "#3d8bff");
  assert.equal(colorSiguiente(11), "#8b93ab");
  assert.equal(colorSiguiente(12), "#3d8bff");
  assert.equal(diasCortos([0, 1, 3]), "Lun, Mié, Dom");
});

test("cada muestra de color se llama por un nombre en español, distinto de las demás, no por su código", () => {
  for (const lista of [PALETA, COLORES]) {
    const nombres = lista.map(nombreColor);
    assert.ok(nombres.every((n) => !n.startsWith("#")), nombres.join());
    assert.equal(new Set(nombres).size, lista.length);
  }
  assert.equal(nombreColor("#3D8BFF"), "Azul");
});

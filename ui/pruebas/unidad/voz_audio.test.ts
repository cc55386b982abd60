import assert from "node:assert/strict";
import { test } from "node:test";
import { contadorVoz, leerAudioVoz, lineaResultado, puedeCrearVoz, tituloVoz, vocesPorPais } from "../../src/estado/voz_audio.ts";

test("un texto de 3000 letras se puede crear; 3001 no, y el contador se pone rojo", () => {
  const casos: [number, boolean][] = [
    [0, false],
    [1, true],
    [3000, true],
    [3001, false],
  ];
  for (const [n, puede] of casos) {
    assert.equal(puedeCrearVoz("a".repeat(n)), puede, `${n}`);
    assert.equal(contadorVoz("a".repeat(n), false).pasado, n > 3000);
  }
  // At least one second; the credit's cost at 16 per million characters, three decimals.
  assert.equal(contadorVoz("hola", true).texto, `4 / ${(3000).toLocaleString()} letras · ≈1 s · ≈US$0.000`);
  assert.equal(contadorVoz("a".repeat(1500), false).texto, `${(1500).toLocaleString()} / ${(3000).toLocaleString()} letras · ≈100 s`);
  assert.match(contadorVoz("a".repeat(2000), true).texto, /≈US\$0\.032$/);
});

test("título, resultado y voces por país", () => {
  assert.equal(tituloVoz("  Saludo  ", "texto"), "Saludo");
  assert.equal(tituloVoz(" ", "ñ".repeat(50)), "ñ".repeat(40));
  assert.equal(lineaResultado(leerAudioVoz({ ruta: "/v/a.mp3", duracion: 7.26, costo: 0.00012, saldo: 4.5 })!), "✅ Listo: 7.3 s · costó US$0.0001 · quedan US$4.50");
  assert.equal(lineaResultado(leerAudioVoz({ ruta: "/v/a.mp3", duracion: 3, costo: 0, saldo: null })!), "✅ Listo: 3.0 s");
  assert.equal(leerAudioVoz({ duracion: 3 }), null);
  assert.deepEqual(
    vocesPorPais([
      { id: "a", nombre: "Ramona", pais: "RD", genero: "mujer" },
      { id: "b", nombre: "Jorge", pais: "MX", genero: "hombre" },
      { id: "c", nombre: "Emilio", pais: "RD", genero: "hombre" },
    ]),
    [
      { pais: "RD", voces: [{ id: "a", texto: "👩 Ramona" }, { id: "c", texto: "👨 Emilio" }] },
      { pais: "MX", voces: [{ id: "b", texto: "👨 Jorge" }] },
    ],
  );
});

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { categoriaDeClase, duracionUtil, fundidoEntre, leerImportacion, puntoDeMezcla, puntosDeCancion, textoRechazados, type Cancion } from "../../src/estado/cancion.ts";
import { aHora, aHoraMinuto, aSegundos, cuentaAtras, hmss, mss } from "../../src/base/tiempo.ts";

const cancion = (c: Partial<Cancion>): Cancion => ({ id: 1, ruta: "/m/a.mp3", titulo: "A", artista: "B", duracion: 190, ...c });

describe("horas del día", () => {
  test("ida y vuelta, siempre con ceros", () => {
    for (const [texto, seg] of [
      ["00:00:00", 0],
      ["09:05:07", 9 * 3600 + 5 * 60 + 7],
      ["23:59:59", 86399],
    ] as const) {
      assert.equal(aSegundos(texto), seg);
      assert.equal(aHora(seg), texto);
    }
    assert.equal(aSegundos("9:05"), 9 * 3600 + 300);
    assert.ok(Number.isNaN(aSegundos("mañana")));
    assert.equal(aHora(86400), "24:00:00");
    assert.equal(aHora(59.9), "00:00:59");
    assert.equal(aHoraMinuto(86400 + 61), "00:01");
  });
  test("duraciones", () => {
    const casos: [number | null, string][] = [
      [0, "0:00"],
      [65.9, "1:05"],
      [3600, "60:00"],
      [null, "--:--"],
      [NaN, "--:--"],
    ];
    for (const [s, t] of casos) assert.equal(mss(s), t);
    assert.equal(cuentaAtras(59 * 60 + 5), "59:05");
    assert.equal(cuentaAtras(3600 + 61), "1:01:01");
  });
  test("una duración de horas se escribe con sus horas, no en minutos", () => {
    const casos: [number | null, string][] = [
      [3599.9, "59:59"],
      [3600, "1:00:00"],
      // A whole day's log: 835 minutes are 13 h 55 min.
      [835 * 60 + 12, "13:55:12"],
      [86400 + 5, "24:00:05"],
      [null, "--:--"],
    ];
    for (const [s, t] of casos) assert.equal(hmss(s), t);
  });
});

describe("puntos de una canción", () => {
  const casos: [string, Partial<Cancion>, { ini: number; fin: number; mix: number | null }][] = [
    ["sin marcas", {}, { ini: 0, fin: 190, mix: null }],
    ["entrada, salida y mezcla", { cue_in: 2.5, cue_out: 186, mix_out: 180 }, { ini: 2.5, fin: 186, mix: 180 }],
    ["entrada fuera de la canción", { cue_in: 200 }, { ini: 0, fin: 190, mix: null }],
    ["salida pegada a la entrada", { cue_in: 10, cue_out: 10.5 }, { ini: 10, fin: 190, mix: null }],
    ["salida más allá del final y medio segundo", { cue_out: 190.6 }, { ini: 0, fin: 190, mix: null }],
    ["mezcla antes de la entrada", { cue_in: 5, mix_out: 4 }, { ini: 5, fin: 190, mix: null }],
    ["mezcla después de la salida", { cue_out: 150, mix_out: 160 }, { ini: 0, fin: 150, mix: null }],
    ["sin duración", { duracion: null, cue_in: 2 }, { ini: 0, fin: 0, mix: null }],
  ];
  for (const [nombre, c, esperado] of casos) test(nombre, () => assert.deepEqual(puntosDeCancion(cancion(c)), esperado));

  test("largo útil: nunca menos de un segundo", () => {
    assert.equal(duracionUtil(cancion({ cue_in: 2.5, mix_out: 180 })), 177.5);
    assert.equal(duracionUtil(cancion({ duracion: 0.3 })), 1);
    assert.equal(duracionUtil(null), 1);
  });
});

describe("punto de mezcla y fundido", () => {
  // Lengths and points of the running order's edge cases, with a 3 s cross-fade.
  const casos: [string, Cancion | null, number, number][] = [
    ["con mezcla marcada", cancion({ cue_in: 2.5, mix_out: 180 }), 190, 180],
    ["sin mezcla, con salida a 186", cancion({ cue_in: 2.5, cue_out: 186 }), 190, 183],
    ["jingle de 5 s: no adelanta", cancion({ duracion: 5 }), 5, 5],
    ["sin canción de la biblioteca", null, 200, 197],
    ["sin canción y corta", null, 5, 5],
    ["la hora: el punto sale de la canción aunque el archivo dure más", cancion({ duracion: 5, ruta: "orquil://hora" }), 7.2, 5],
  ];
  for (const [nombre, c, dur, esperado] of casos) test(nombre, () => assert.equal(puntoDeMezcla(c, dur, 3), esperado));

  test("el fundido lo acorta la categoría más corta", () => {
    const a = cancion({ categoria_mezcla: 1.5 });
    const b = cancion({ categoria_mezcla: 4 });
    assert.equal(fundidoEntre(a, b, 3), 1.5);
    assert.equal(fundidoEntre(b, null, 3), 3);
    assert.equal(fundidoEntre(null, null, 3), 3);
    assert.equal(fundidoEntre(a, b, 0), 0);
    assert.equal(fundidoEntre(a, b, NaN), 0);
  });

  test("etiqueta de clase", () => {
    const casos: [string | null, string][] = [
      ["jingle", "Jingle"],
      ["sweeper", "Jingle"],
      ["pisador", "Jingle"],
      ["comercial", "Comercial"],
      ["promo", "Promoción"],
      ["programa", "Programa"],
      ["otro", "Otro"],
      ["musica", "Música"],
      [null, "Música"],
      ["rara", "Música"],
    ];
    for (const [clase, etiqueta] of casos) assert.equal(categoriaDeClase(clase), etiqueta, String(clase));
  });
});

describe("lo que responde una importación", () => {
  const c = { id: 1, ruta: "/m/a.mp3", titulo: "A", artista: "X", duracion: 3 };
  test("la lista sola cuando todo entró; canciones y rechazados cuando algo quedó fuera", () => {
    assert.deepEqual(leerImportacion([c]), { canciones: [c], rechazados: [] });
    const r = { ruta: "/m/b.mp3", archivo: "b.mp3", motivo: "No se pudo leer el archivo como audio" };
    assert.deepEqual(leerImportacion({ canciones: [c], rechazados: [r] }), { canciones: [c], rechazados: [r] });
    assert.deepEqual(leerImportacion({ rechazados: [{ archivo: 7 }] }), { canciones: [], rechazados: [{ ruta: "", archivo: "7", motivo: "" }] });
    assert.deepEqual(leerImportacion(null), { canciones: [], rechazados: [] });
  });
  test("los rechazados por su nombre y su motivo: los cinco primeros y cuántos más", () => {
    const r = (n: number) => ({ ruta: `/m/${n}.mp3`, archivo: `${n}.mp3`, motivo: "No se pudo leer el archivo como audio" });
    assert.equal(textoRechazados([]), "");
    assert.equal(textoRechazados([r(1)]), "⚠ No se importó 1 archivo: 1.mp3 (No se pudo leer el archivo como audio)");
    const siete = [1, 2, 3, 4, 5, 6, 7].map(r);
    assert.equal(
      textoRechazados(siete),
      "⚠ No se importaron 7 archivos: " + [1, 2, 3, 4, 5].map((n) => `${n}.mp3 (No se pudo leer el archivo como audio)`).join("; ") + "; y 2 más",
    );
  });
});

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  altoBarraArrastrado,
  anchoMenuArrastrado,
  anchoPanelArrastrado,
  anchoPanelAutomatico,
  disenoPorDefecto,
  leerBloques,
  leerDiseno,
  leerPanelDerecho,
} from "../../src/estado/diseno.ts";

describe("preferencias de diseño guardadas", () => {
  const casos: [string, string | null, Partial<ReturnType<typeof disenoPorDefecto>>][] = [
    ["sin nada guardado da lo de siempre", null, {}],
    ["JSON ilegible da lo de siempre", "{no es json", {}],
    ["una lista en vez de objeto da lo de siempre", "[1,2]", {}],
    ["lo guardado se pone encima", '{"anchoMenu":300,"panelIzquierda":true,"arrastrar":false}', { anchoMenu: 300, panelIzquierda: true, arrastrar: false }],
    ["un número de otro tipo conserva el de siempre", '{"anchoMenu":"ancho","altoBarra":150}', { altoBarra: 150 }],
    ["tarjetas: se quita la desconocida y se agrega la que falta al final", '{"tarjetas":["siguiente","radio","envivo"]}', { tarjetas: ["siguiente", "envivo", "duracion"] }],
    ["tarjetas repetidas cuentan una vez", '{"tarjetas":["duracion","duracion"]}', { tarjetas: ["duracion", "envivo", "siguiente"] }],
    ["barra: solo partes conocidas", '{"barraOcultas":["volumen","radar"]}', { barraOcultas: ["volumen"] }],
  ];
  for (const [nombre, guardado, esperado] of casos) {
    test(nombre, () => assert.deepEqual(leerDiseno(guardado), { ...disenoPorDefecto(), ...esperado }));
  }
});

describe("arrastrar bordes", () => {
  test("el menú queda entre 160 y 380", () => {
    assert.equal(anchoMenuArrastrado(50), 160);
    assert.equal(anchoMenuArrastrado(1000), 380);
    assert.equal(anchoMenuArrastrado(250.6), 251);
  });
  test("el panel mide desde el borde que le toca y queda entre 300 y 760", () => {
    assert.equal(anchoPanelArrastrado(1000, 1400, false, 220), 400);
    assert.equal(anchoPanelArrastrado(1300, 1400, false, 220), 300);
    assert.equal(anchoPanelArrastrado(100, 1400, false, 220), 760);
    assert.equal(anchoPanelArrastrado(620, 1400, true, 220), 400);
  });
  test("la barra crece lo que sube el puntero, entre 90 y 320", () => {
    assert.equal(altoBarraArrastrado(120, 700, 200), 320);
    assert.equal(altoBarraArrastrado(120, 700, 660), 160);
    assert.equal(altoBarraArrastrado(120, 700, 900), 90);
  });
  test("el ancho automático del panel es 27 % entre 360 y 470", () => {
    assert.equal(anchoPanelAutomatico(1000), 360);
    assert.equal(anchoPanelAutomatico(1500), 405);
    assert.equal(anchoPanelAutomatico(3000), 470);
  });
});

describe("panel de la derecha", () => {
  test("bloques: orden conocido con los que faltan al final, ocultos solo conocidos", () => {
    assert.deepEqual(leerBloques('{"orden":["estado","x","principal"],"ocultos":["control","y"]}'), {
      orden: ["estado", "principal", "lo_que_viene", "listas_hoy", "control", "cortes"],
      ocultos: ["control"],
    });
    assert.deepEqual(leerBloques(null).ocultos, ["lo_que_viene", "listas_hoy"]);
  });
  test("lo de arriba es ia salvo botonera", () => {
    assert.equal(leerPanelDerecho("botonera"), "botonera");
    assert.equal(leerPanelDerecho("otra"), "ia");
    assert.equal(leerPanelDerecho(null), "ia");
  });
});

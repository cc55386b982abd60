import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { aceptarArranque, conEmision, falloDeArranque, nuevoArranque, olvidarArranques, type DatosEmision } from "../../src/operaciones/arranques.ts";
import { escucharCambios } from "../../src/estado/cambios.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

const datos: DatosEmision = { titulo: "T", artista: "A", categoria: "Música", tipo: "cancion", origen: "automatico", cancion_id: 4, duracion: 180 };

let p: PuenteSimulado;
let r: RelojFalso;
beforeEach(() => {
  p = new PuenteSimulado().responder("registrar_historial", null).responder("obtener_pauta", []).responder("obtener_biblioteca", []);
  usarTransporte(p);
  r = new RelojFalso(new Date(2026, 0, 15, 10, 0, 0).getTime());
  fijarReloj(r);
  olvidarArranques();
});

describe("un arranque fallido se sabe dentro de dos segundos; el registro es del programa", () => {
  // When the engine's failure event arrives relative to the start's answer decides nothing: the
  // start failed. The page never sends a play record of its own for a start: the program writes it
  // as its engine starts the track, so a page reloaded or closed meanwhile loses nothing.
  const casos: [string, "antes" | "despues" | "tarde" | "nunca", boolean][] = [
    ["el fallo llega antes que la respuesta", "antes", true],
    ["el fallo llega después de la respuesta", "despues", true],
    ["el fallo llega pasados los dos segundos: ya sonó", "tarde", false],
    ["sin fallo", "nunca", false],
  ];
  for (const [nombre, cuando, falla] of casos)
    test(nombre, async () => {
      const a = nuevoArranque("/m/a.mp3", "cancion");
      let fallo = false;
      r.avanzar(300);
      if (cuando === "antes") falloDeArranque("cancion", "/m/a.mp3");
      const aceptado = aceptarArranque(a, () => (fallo = true));
      if (!aceptado) fallo = true;
      if (cuando === "despues") {
        r.avanzar(1500);
        assert.equal(falloDeArranque("cancion", "/m/a.mp3"), true);
      }
      r.avanzar(2500);
      if (cuando === "tarde") assert.equal(falloDeArranque("cancion", "/m/a.mp3"), false);
      await vaciar();
      assert.equal(fallo, falla);
      assert.deepEqual(p.llamadasA("registrar_historial"), []);
    });

  test("un fallo de cartucho no es el de una canción con la misma ruta", () => {
    const a = nuevoArranque("/m/a.mp3", "cancion");
    assert.equal(falloDeArranque("cartucho", "/m/a.mp3"), false);
    assert.equal(aceptarArranque(a, () => {}), true);
  });

  test("la orden de tocar lleva la fila, los campos del registro, el reloj de la página y el punto de mezcla", () => {
    const args = conEmision({ ...datos, fila_id: 7 }, 171.5);
    assert.deepEqual(args, {
      fila_id: 7,
      registro: { titulo: "T", artista: "A", categoria: "Música", tipo: "cancion", origen: "automatico", cancion_id: 4, duracion: 180 },
      reloj_ms: new Date(2026, 0, 15, 10, 0, 0).getTime(),
      desfase_min: -new Date(2026, 0, 15, 10, 0, 0).getTimezoneOffset(),
      salida: 171.5,
    });
    // A play that airs no row names none; without a mix point none is sent.
    const suelta = conEmision(datos);
    assert.equal(suelta.fila_id, null);
    assert.equal("salida" in suelta, false);
  });
});

test("los cambios de otra pantalla recargan esa copia, a lo sumo una vez por segundo", async () => {
  const parar = escucharCambios();
  const recargas = () => p.llamadasA("obtener_pauta").length;
  p.emitir("orquil://cambio", { que: "pauta" });
  r.avanzar(0);
  await vaciar();
  assert.equal(recargas(), 1);
  for (let i = 0; i < 5; i++) p.emitir("orquil://cambio", { que: "pauta" });
  p.emitir("orquil://cambio", { que: "programadas_de_nadie" });
  r.avanzar(500);
  await vaciar();
  assert.equal(recargas(), 1);
  r.avanzar(600);
  await vaciar();
  assert.equal(recargas(), 2);
  assert.equal(p.llamadasA("obtener_biblioteca").length, 0);
  parar();
  p.emitir("orquil://cambio", { que: "pauta" });
  r.avanzar(5000);
  assert.equal(recargas(), 2);
});

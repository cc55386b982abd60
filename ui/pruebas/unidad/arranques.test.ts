import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { aceptarArranque, falloDeArranque, nuevoArranque, olvidarArranques, type DatosEmision } from "../../src/operaciones/arranques.ts";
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

describe("un arranque se confirma dos segundos después", () => {
  // When the engine's failure event arrives relative to the start's answer decides nothing: the
  // start failed, and no play record goes out.
  const casos: [string, "antes" | "despues" | "tarde" | "nunca", boolean, boolean][] = [
    ["el fallo llega antes que la respuesta", "antes", true, false],
    ["el fallo llega después de la respuesta", "despues", true, false],
    ["el fallo llega pasados los dos segundos: ya sonó", "tarde", false, true],
    ["sin fallo", "nunca", false, true],
  ];
  for (const [nombre, cuando, falla, registra] of casos)
    test(nombre, async () => {
      const a = nuevoArranque("/m/a.mp3", "cancion");
      let fallo = false;
      r.avanzar(300);
      if (cuando === "antes") falloDeArranque("cancion", "/m/a.mp3");
      const aceptado = aceptarArranque(a, datos, () => (fallo = true));
      if (!aceptado) fallo = true;
      if (cuando === "despues") {
        r.avanzar(1500);
        assert.equal(falloDeArranque("cancion", "/m/a.mp3"), true);
      }
      r.avanzar(2500);
      if (cuando === "tarde") assert.equal(falloDeArranque("cancion", "/m/a.mp3"), false);
      await vaciar();
      assert.equal(fallo, falla);
      const registros = p.llamadasA("registrar_historial");
      assert.equal(registros.length, registra ? 1 : 0);
      if (registra) {
        const e = (registros[0] as { entrada: Record<string, unknown> }).entrada;
        // the moment of the start, not of the confirmation
        assert.equal(e.hora, "10:00:00");
        assert.equal(e.fecha, "2026-01-15");
        assert.equal(e.timestamp, new Date(2026, 0, 15, 10, 0, 0).getTime());
        assert.equal(e.origen, "automatico");
      }
    });

  test("un fallo de cartucho no es el de una canción con la misma ruta", () => {
    const a = nuevoArranque("/m/a.mp3", "cancion");
    assert.equal(falloDeArranque("cartucho", "/m/a.mp3"), false);
    assert.equal(aceptarArranque(a, datos, () => {}), true);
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

// Where Música's test player sends a test in Automático, by the pre-listen card chosen and the
// cards the program finds: a card chosen but not plugged in is no pre-listen output.
import assert from "node:assert/strict";
import { test } from "node:test";
import { modoAlAire } from "../../src/estado/al_aire.ts";
import { configMicrofono, MICROFONO_DEFECTO } from "../../src/operaciones/microfono.ts";
import { tocarPrueba } from "../../src/operaciones/prueba.ts";
import { pedidoAlAire } from "../../src/operaciones/reproductor.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { RelojFalso } from "../reloj_falso.ts";

test("la prueba va a la pre-escucha solo si su tarjeta está conectada; si no, pregunta antes de salir al aire", async () => {
  // [case, card chosen, cards found (null: the list fails), where the test goes]
  const casos: [string, string | null, string[] | null, "preescucha" | "pregunta"][] = [
    ["ninguna escogida", null, ["Altavoces", "Audífonos"], "pregunta"],
    ["escogida y conectada", "Audífonos", ["Altavoces", "Audífonos"], "preescucha"],
    ["escogida y desconectada", "Audífonos", ["Altavoces"], "pregunta"],
    ["escogida y renombrada", "Audífonos", ["Altavoces", "Audífonos (USB 2)"], "pregunta"],
    ["sin poder leer las tarjetas: decide el programa", "Audífonos", null, "preescucha"],
  ];
  for (const [caso, tarjeta, salidas, destino] of casos) {
    const p = new PuenteSimulado();
    usarTransporte(p);
    fijarReloj(new RelojFalso(new Date(2026, 0, 15, 10, 0, 0).getTime()));
    configMicrofono.value = { ...MICROFONO_DEFECTO, preescucha: tarjeta };
    modoAlAire.value = "automatico";
    pedidoAlAire.value = null;
    p.responder("duracion_archivo", 4).responder("preescuchar", null);
    if (salidas) p.responder("listar_tarjetas_audio", { salidas, entradas: [] });
    else p.fallar("listar_tarjetas_audio", "el servidor de sonido no responde");
    const fallos: unknown[] = [];
    await tocarPrueba("/pruebas/tono.wav", (e) => fallos.push(e));
    assert.deepEqual(fallos, [], caso);
    assert.equal(p.llamadasA("preescuchar").length, destino === "preescucha" ? 1 : 0, caso);
    assert.equal(pedidoAlAire.peek()?.texto ?? null, destino === "pregunta" ? "tono.wav" : null, caso);
    for (const n of ["reproducir_audio", "cruzar_a_cancion"]) assert.equal(p.llamadasA(n).length, 0, `${caso}: ${n}`);
  }
  modoAlAire.value = "manual";
  pedidoAlAire.value = null;
  configMicrofono.value = { ...MICROFONO_DEFECTO };
});

import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { lineasEstadoSistema, MICROFONO_APAGADO, type MicrofonoPrograma, type SalidaAudio } from "../../src/base/estado_audio.ts";
import { microfonoPrograma } from "../../src/estado/al_aire.ts";
import { controlador, miPagina } from "../../src/estado/control.ts";
import { alCambiarMicrofono, apagarMic, configMicrofono, encenderMic, mic, MICROFONO_DEFECTO, tomarMicrofono } from "../../src/operaciones/microfono.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

// "Todo en orden" only when the air is on its chosen card and every microphone shown on is live;
// otherwise the audio line says what is wrong, in this order.
describe("el Estado del Sistema dice dónde va el aire", () => {
  const enElegida: SalidaAudio = { tarjeta: "Consola", id: "consola", nula: false, enElegida: true, elegida: "consola" };
  const vivo: MicrofonoPrograma = { encendido: true, vivo: true, motivo: null };
  const perdido: MicrofonoPrograma = { encendido: true, vivo: false, motivo: "No hay servidor de sonido" };
  const casos: [string, { enLinea?: boolean; alAire?: boolean; salida?: SalidaAudio | null; sinServidor?: boolean; microfono?: MicrofonoPrograma }, string, string][] = [
    ["en su tarjeta, al aire", {}, "Todo en orden", "Activo"],
    ["en su tarjeta, nada suena", { alAire: false }, "Todo en orden", "En espera"],
    ["el programa aún no dijo dónde", { salida: null }, "Todo en orden", "Activo"],
    ["micrófono vivo", { microfono: vivo }, "Todo en orden", "Activo"],
    ["sin servidor de sonido", { sinServidor: true, salida: { ...enElegida, nula: true, tarjeta: "Salida nula", id: "nula" } }, "Revisar audio", "⚠ sale por la salida nula, no suena en ninguna tarjeta"],
    ["salida nula sin más", { salida: { ...enElegida, nula: true } }, "Revisar audio", "⚠ sale por la salida nula, no suena en ninguna tarjeta"],
    ["en otra tarjeta", { salida: { ...enElegida, tarjeta: "Placa", id: "placa", enElegida: false } }, "Revisar audio", "⚠ sale por Placa, no por la tarjeta elegida"],
    ["micrófono encendido que no capta", { microfono: perdido }, "Revisar audio", "⚠ el micrófono no capta (No hay servidor de sonido)"],
    ["micrófono sin motivo", { microfono: { ...perdido, motivo: null } }, "Revisar audio", "⚠ el micrófono no capta"],
    ["micrófono apagado", { microfono: MICROFONO_APAGADO }, "Todo en orden", "Activo"],
    ["sin internet y en otra tarjeta", { enLinea: false, salida: { ...enElegida, enElegida: false } }, "Revisar conexión", "⚠ sale por Consola, no por la tarjeta elegida"],
    ["sin internet", { enLinea: false }, "Revisar conexión", "Activo"],
  ];
  for (const [nombre, d, titulo, audio] of casos)
    test(nombre, () => {
      const l = lineasEstadoSistema({ enLinea: true, alAire: true, salida: enElegida, sinServidor: false, microfono: MICROFONO_APAGADO, ...d });
      assert.deepEqual([l.titulo, l.audio], [titulo, audio]);
    });
});

// The page's microphone is the program's: lost, it shows off with the reason and the music comes
// back up; back by itself, it shows on again and the music goes down; the button acts on that.
describe("el micrófono de la página es el del programa", () => {
  let p: PuenteSimulado;
  let r: RelojFalso;
  beforeEach(() => {
    p = new PuenteSimulado();
    usarTransporte(p);
    r = new RelojFalso(new Date(2026, 0, 15, 10, 0, 0).getTime());
    fijarReloj(r);
    for (const n of ["ajustar_microfono", "encender_microfono", "apagar_microfono", "bajar_musica_audio"]) p.responder(n, null);
    p.responder("nivel_microfono", 0.3);
    configMicrofono.value = { ...MICROFONO_DEFECTO, nivelMusica: 0.25 };
    controlador.value = { paginaId: miPagina, etiqueta: "un navegador" };
    tomarMicrofono();
  });
  // The music level the page leaves the program at once its ramps are over.
  const musica = async () => {
    r.avanzar(1000);
    await vaciar();
    const n = p.llamadasA("bajar_musica_audio");
    return n.length ? n[n.length - 1].nivel : undefined;
  };

  test("perdido y de vuelta solo: apagado con su motivo y la música arriba, luego al aire y la música abajo", async () => {
    await encenderMic();
    assert.equal(mic.value.alAire, true);
    assert.equal(await musica(), 0.25);
    alCambiarMicrofono({ encendido: true, vivo: false, motivo: "No hay servidor de sonido" });
    assert.equal(mic.value.alAire, false);
    assert.deepEqual(microfonoPrograma.value, { encendido: true, vivo: false, motivo: "No hay servidor de sonido" });
    assert.equal(await musica(), 1, "the music is left lowered under a microphone that is gone");
    const niveles = p.llamadasA("nivel_microfono").length;
    r.avanzar(1000);
    await vaciar();
    assert.equal(p.llamadasA("nivel_microfono").length, niveles, "the level is not asked of a lost microphone");
    alCambiarMicrofono({ encendido: true, vivo: true, motivo: null });
    assert.equal(mic.value.alAire, true);
    assert.equal(await musica(), 0.25);
  });

  test("el botón actúa sobre el micrófono del programa: uno perdido se vuelve a encender, uno apagado por el programa no se apaga", async () => {
    await encenderMic();
    alCambiarMicrofono({ encendido: true, vivo: false, motivo: "No se encontró ningún micrófono conectado a la computadora" });
    const antes = p.llamadasA("encender_microfono").length;
    await encenderMic();
    assert.equal(p.llamadasA("encender_microfono").length, antes + 1, "the button did nothing: the page believed it on");
    assert.equal(mic.value.alAire, true);
    alCambiarMicrofono(MICROFONO_APAGADO);
    const apagados = p.llamadasA("apagar_microfono").length;
    apagarMic();
    assert.equal(p.llamadasA("apagar_microfono").length, apagados);
  });

  test("una página que toma el control deja la música arriba aunque otra la dejara abajo", async () => {
    const antes = p.llamadasA("bajar_musica_audio").length;
    tomarMicrofono();
    await vaciar();
    assert.deepEqual(p.llamadasA("bajar_musica_audio").slice(antes), [{ nivel: 1 }]);
  });
});

import assert from "node:assert/strict";
import { afterEach, beforeEach, test } from "node:test";
import { CLAVE_MODO, fijarModo, modoAlAire } from "../../src/estado/al_aire.ts";
import { empezarAlAire } from "../../src/operaciones/al_aire_inicio.ts";
import { escribir } from "../../src/puente/almacen.ts";
import { escucharCambios } from "../../src/estado/cambios.ts";
import { controlador, miPagina } from "../../src/estado/control.ts";
import { configHora, configPisadores, configSweepers, PISADORES_DEFECTO } from "../../src/operaciones/elementos.ts";
import { instantanea, instantaneaLocal } from "../../src/operaciones/en_vivo.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

// node has no sessionStorage: a small one, like a tab's.
const guardado = new Map<string, string>();
(globalThis as { sessionStorage?: unknown }).sessionStorage = {
  getItem: (k: string) => guardado.get(k) ?? null,
  setItem: (k: string, v: string) => void guardado.set(k, v),
  removeItem: (k: string) => void guardado.delete(k),
};

let p: PuenteSimulado;
let r: RelojFalso;
let parar: (() => void) | null = null;
beforeEach(() => {
  p = new PuenteSimulado();
  for (const n of ["apagar_microfono", "obtener_config_app", "obtener_config_pisadores", "publicar_al_aire", "detener_audio"]) p.responder(n, null);
  usarTransporte(p);
  r = new RelojFalso();
  fijarReloj(r);
  controlador.value = { paginaId: null, etiqueta: null };
});
afterEach(() => {
  parar?.();
  fijarModo("manual");
});

// The mode is the station's, as the program keeps it for the run: a page that takes the role (a
// reload, a second page, the lease back) goes on in it, whatever the last snapshot or this tab's
// storage say; a new run of the program starts in "manual".
const automatico = { modo: "automatico", manual: {}, lista: {}, relevo: {} };
const manual = { modo: "manual", manual: {}, lista: {}, relevo: {} };
const casos: [string, "manual" | "automatico", unknown, string | null, string][] = [
  ["la misma corrida del programa", "automatico", automatico, "automatico", "automatico"],
  ["el programa se reinició", "manual", null, "automatico", "manual"],
  ["otra pantalla publicó manual al tomar el control", "automatico", manual, null, "automatico"],
  ["la pestaña recuerda automático pero la emisora está en manual", "manual", automatico, "automatico", "manual"],
];
for (const [nombre, modoEmisora, instantaneaGuardada, guardado, esperado] of casos)
  test(`al tomar el control: ${nombre}`, async () => {
    escribir("sesion", CLAVE_MODO, guardado);
    p.responder("obtener_al_aire", instantaneaGuardada);
    p.responder("fijar_modo_emisora", null);
    parar = empezarAlAire();
    await vaciar();
    assert.equal(modoAlAire.value, "manual", "nothing before the page holds the role");
    controlador.value = { paginaId: miPagina, etiqueta: null, modo: modoEmisora };
    await vaciar();
    assert.equal(modoAlAire.value, esperado);
    // Taking the role never changes the station's mode by itself.
    assert.ok(p.llamadasA("fijar_modo_emisora").every((a) => a.modo === modoEmisora));
  });

test("quien solo mira dibuja lo que publicó quien maneja, y quien maneja lo publica", async () => {
  p.responder("obtener_al_aire", null);
  parar = empezarAlAire();
  controlador.value = { paginaId: "otra", etiqueta: null };
  const publicada = { ...instantaneaLocal(), modo: "automatico", filaActual: 7 };
  p.emitir("orquil://al-aire", publicada);
  assert.equal(instantanea.value.filaActual, 7);
  r.avanzar(3000);
  await vaciar();
  assert.equal(p.llamadasA("publicar_al_aire").length, 0);
  // Taking the role, the page first reads what the last driving page published, then publishes.
  controlador.value = { paginaId: miPagina, etiqueta: null };
  await vaciar();
  r.avanzar(1000);
  await vaciar();
  const enviados = p.llamadasA("publicar_al_aire");
  assert.equal(enviados.length, 1);
  assert.equal(enviados[0].paginaId, miPagina);
  r.avanzar(3000);
  await vaciar();
  assert.equal(p.llamadasA("publicar_al_aire").length, 1, "unchanged state is not sent again");
});

test("la hora hablada, los sweepers y los pisadores cambiados en otra página se leen de nuevo al anunciarse", async () => {
  p.responder("obtener_al_aire", null);
  const stop = escucharCambios();
  parar = empezarAlAire();
  await vaciar();
  assert.equal(configPisadores.value.cadaCanciones, PISADORES_DEFECTO.cadaCanciones);
  assert.equal(configSweepers.value.activo, false);
  assert.equal(configHora.value.cadaMinutos, 30);
  p.responder("obtener_config_pisadores", JSON.stringify({ cadaCanciones: 7 }));
  p.responder("obtener_config_app", (a: Record<string, unknown>) =>
    a.clave === "sweepers_config" ? JSON.stringify({ activo: true }) : a.clave === "hora_config" ? JSON.stringify({ cadaMinutos: 60 }) : null,
  );
  p.emitir("orquil://cambio", { que: "ajustes" });
  r.avanzar(1500);
  await vaciar();
  assert.equal(configPisadores.value.cadaCanciones, 7);
  assert.equal(configSweepers.value.activo, true);
  assert.equal(configHora.value.cadaMinutos, 60);
  stop();
});

// Where a test of Música's test player and a listen (Música's 🎧 "Escuchar sin poner al aire" and
// every other 🎧) go in Automático, by the cards stored and the cards the program finds: only a
// pre-listen output that is plugged in and is not the air counts; anything else asks before the air.
import assert from "node:assert/strict";
import { test } from "node:test";
import { modoAlAire } from "../../src/estado/al_aire.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import { configMicrofono, MICROFONO_DEFECTO, unificarTarjetas } from "../../src/operaciones/microfono.ts";
import { escuchar, preescucha } from "../../src/operaciones/preescucha.ts";
import { tocarPrueba } from "../../src/operaciones/prueba.ts";
import { pedidoAlAire } from "../../src/operaciones/reproductor.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { RelojFalso } from "../reloj_falso.ts";

const usb1 = { id: "usb-1", nombre: "USB Audio" };
const usb2 = { id: "usb-2", nombre: "USB Audio" };
const altavoces = { id: "altavoces", nombre: "Altavoces" };
const audifonos = { id: "audifonos", nombre: "Audífonos" };
type Dispositivo = { id: string; nombre: string };
const lista = (salidas: Dispositivo[], predeterminada: string | null) => ({
  entradas: [] as string[],
  salidas: salidas.map((s) => s.nombre),
  dispositivos_entrada: [] as Dispositivo[],
  dispositivos_salida: salidas,
  id_salida_predeterminada: predeterminada,
  sin_servidor: false,
});

test("una prueba o una escucha va a la pre-escucha solo si su tarjeta está y no es la del aire; si no, pregunta", async () => {
  // [case, air card stored, pre-listen card stored, the program's list (null: it fails), where it goes]
  type Caso = [string, string | null, string | null, ReturnType<typeof lista> | null, "preescucha" | "pregunta"];
  const casos: Caso[] = [
    ["ninguna escogida: la predeterminada es el aire", null, null, lista([altavoces, audifonos], "altavoces"), "pregunta"],
    ["ninguna escogida y el aire en otra tarjeta", "audifonos", null, lista([altavoces, audifonos], "altavoces"), "preescucha"],
    ["escogida y conectada", null, "audifonos", lista([altavoces, audifonos], "altavoces"), "preescucha"],
    ["escogida y desconectada", null, "audifonos", lista([altavoces], "altavoces"), "pregunta"],
    ["escogida y renombrada", null, "Audífonos", lista([altavoces, { id: "audifonos-2", nombre: "Audífonos (USB 2)" }], "altavoces"), "pregunta"],
    ["la misma que la del aire", "altavoces", "altavoces", lista([altavoces, audifonos], "audifonos"), "pregunta"],
    ["la predeterminada, que es el aire", null, "altavoces", lista([altavoces, audifonos], "altavoces"), "pregunta"],
    ["el aire elegido no está: sale por la predeterminada, que es la escogida", "audifonos", "altavoces", lista([altavoces], "altavoces"), "pregunta"],
    ["dos iguales, cada una por su nombre único", "usb-1", "usb-2", lista([usb1, usb2], "usb-1"), "preescucha"],
    ["dos iguales guardadas por el nombre que comparten", "usb-1", "USB Audio", lista([usb1, usb2], "usb-1"), "pregunta"],
    ["un nombre de antes que una sola tarjeta lleva", "USB Audio", "Audífonos", lista([usb1, audifonos], "audifonos"), "preescucha"],
    ["sin poder leer las tarjetas: decide el programa", null, "audifonos", null, "preescucha"],
    ["sin poder leer las tarjetas ni tarjeta escogida", null, null, null, "pregunta"],
  ];
  const cancion = { id: 7, titulo: "Canción de prueba", artista: "", ruta: "/m/7.mp3", duracion: 180 } as Cancion;
  fijarBiblioteca([cancion]);
  for (const [caso, salida, tarjeta, tarjetas, destino] of casos)
    for (const quien of ["el reproductor de prueba", "🎧 Escuchar sin poner al aire"]) {
      const p = new PuenteSimulado();
      usarTransporte(p);
      fijarReloj(new RelojFalso(new Date(2026, 0, 15, 10, 0, 0).getTime()));
      configMicrofono.value = { ...MICROFONO_DEFECTO, salida, preescucha: tarjeta };
      modoAlAire.value = "automatico";
      pedidoAlAire.value = null;
      preescucha.value = null;
      p.responder("duracion_archivo", 4).responder("preescuchar", null);
      if (tarjetas) p.responder("listar_tarjetas_audio", tarjetas);
      else p.fallar("listar_tarjetas_audio", "el servidor de sonido no responde");
      const fallos: unknown[] = [];
      if (quien === "el reproductor de prueba") await tocarPrueba("/pruebas/tono.wav", (e) => fallos.push(e));
      else await escuchar(cancion);
      const etiqueta = `${caso} (${quien})`;
      assert.deepEqual(fallos, [], etiqueta);
      assert.equal(p.llamadasA("preescuchar").length, destino === "preescucha" ? 1 : 0, etiqueta);
      const texto = quien === "el reproductor de prueba" ? "tono.wav" : "Canción de prueba";
      assert.equal(pedidoAlAire.peek()?.texto ?? null, destino === "pregunta" ? texto : null, etiqueta);
      for (const n of ["reproducir_audio", "cruzar_a_cancion"]) assert.equal(p.llamadasA(n).length, 0, `${etiqueta}: ${n}`);
    }
  modoAlAire.value = "manual";
  pedidoAlAire.value = null;
  preescucha.value = null;
  configMicrofono.value = { ...MICROFONO_DEFECTO };
});

test("las tarjetas guardadas por su nombre visible pasan una vez a su nombre único, solo si una sola lo lleva", async () => {
  // [case, stored {salida, preescucha, entrada}, list, expected stored after (null: nothing written)]
  type Guardado = { salida: string | null; preescucha: string | null; entrada: string | null };
  const con = (t: ReturnType<typeof lista>, entradas: { id: string; nombre: string }[] = []) => ({ ...t, dispositivos_entrada: entradas });
  const casos: [string, Guardado, ReturnType<typeof lista>, Guardado | null][] = [
    ["nombres de antes, únicos", { salida: "Altavoces", preescucha: "Audífonos", entrada: "Micro" }, con(lista([altavoces, audifonos], "altavoces"), [{ id: "mic-1", nombre: "Micro" }]), { salida: "altavoces", preescucha: "audifonos", entrada: "mic-1" }],
    ["ya por su nombre único", { salida: "usb-1", preescucha: "usb-2", entrada: null }, lista([usb1, usb2], "usb-1"), null],
    ["un nombre que dos comparten se queda como está", { salida: "USB Audio", preescucha: "Altavoces", entrada: null }, lista([usb1, usb2, altavoces], "usb-1"), { salida: "USB Audio", preescucha: "altavoces", entrada: null }],
    ["una tarjeta desconectada se queda como está", { salida: "Audífonos", preescucha: null, entrada: null }, lista([altavoces], "altavoces"), null],
    ["sin servidor de sonido no se toca nada", { salida: "Altavoces", preescucha: null, entrada: null }, { ...lista([{ id: "nula", nombre: "Salida nula" }], "nula"), sin_servidor: true }, null],
  ];
  for (const [caso, guardado, tarjetas, despues] of casos) {
    const p = new PuenteSimulado();
    usarTransporte(p);
    p.responder("guardar_config_app", null);
    configMicrofono.value = { ...MICROFONO_DEFECTO, ...guardado };
    await unificarTarjetas(tarjetas);
    const escritos = p.llamadasA("guardar_config_app");
    if (despues === null) {
      assert.equal(escritos.length, 0, caso);
      assert.deepEqual({ salida: configMicrofono.peek().salida, preescucha: configMicrofono.peek().preescucha, entrada: configMicrofono.peek().entrada }, guardado, caso);
      continue;
    }
    assert.equal(escritos.length, 1, caso);
    const doc = JSON.parse(String((escritos[0] as { valor?: unknown }).valor));
    assert.deepEqual({ salida: doc.salida, preescucha: doc.preescucha, entrada: doc.entrada }, despues, caso);
    // Once rewritten, nothing is matched again.
    await unificarTarjetas(tarjetas);
    assert.equal(p.llamadasA("guardar_config_app").length, 1, `${caso}: una sola vez`);
  }
  configMicrofono.value = { ...MICROFONO_DEFECTO };
});

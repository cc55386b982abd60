import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { fijarModo, nota } from "../../src/estado/al_aire.ts";
import { empezarAlAire } from "../../src/operaciones/al_aire_inicio.ts";
import { olvidarArranques } from "../../src/operaciones/arranques.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import { controlador, miPagina } from "../../src/estado/control.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import {
  fijarOrden,
  manual,
  olvidarReproductor,
  recalcularAzar,
  seguirCola,
  siguienteManual,
  TEXTO_CRITICO_MANUAL,
  tocarAhora,
  type EstadoManual,
  type Orden,
} from "../../src/operaciones/reproductor.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

const cancion = (id: number, c: Partial<Cancion> = {}): Cancion => ({ id, ruta: `/m/${id}.mp3`, titulo: `C${id}`, artista: "A", duracion: 180, ...c });
const biblio = (n: number) => fijarBiblioteca(Array.from({ length: n }, (_, i) => cancion(i + 1)));

let p: PuenteSimulado;
let r: RelojFalso;
let parar: () => void;
beforeEach(() => {
  p = new PuenteSimulado();
  for (const n of ["reproducir_audio", "cruzar_a_cancion", "detener_audio", "registrar_historial", "publicar_al_aire", "obtener_al_aire", "apagar_microfono", "obtener_config_app", "obtener_config_pisadores"])
    p.responder(n, null);
  usarTransporte(p);
  r = new RelojFalso(new Date(2026, 0, 15, 10, 0, 0).getTime());
  fijarReloj(r);
  olvidarArranques();
  olvidarReproductor();
  fijarOrden("secuencial");
  controlador.value = { paginaId: miPagina, etiqueta: null };
  parar = empezarAlAire();
});
afterEach(() => {
  parar();
  nota.value = null;
  fijarModo("manual");
});

describe("qué suena después", () => {
  const estado = (c: Partial<EstadoManual>): EstadoManual => ({ ...manual.value, ...c });
  const casos: [string, number, number, Partial<EstadoManual>, number | null][] = [
    ["arriba → abajo, después de la última vuelve a la primera", 5, 4, { orden: "secuencial" }, 0],
    ["abajo → arriba en la primera va a la última", 5, 0, { orden: "inverso" }, 4],
    ["repetir sin cola: la misma", 5, 2, { orden: "repetir" }, 2],
    ["una sola canción: nada", 1, 0, { orden: "secuencial" }, null],
    ["la fijada por el operador gana", 5, 1, { orden: "secuencial", siguienteFijada: 3 }, 3],
    ["la fijada que es la misma no cuenta", 5, 1, { orden: "secuencial", siguienteFijada: 1 }, 2],
    ["cola de una entrada en aleatorio: otra vez ella", 5, 2, { orden: "aleatorio", cola: { ids: [3], pos: 0, filaIds: [null] } }, 2],
    ["la cola manda y da la vuelta", 5, 4, { orden: "secuencial", cola: { ids: [2, 5], pos: 1, filaIds: [null, null] } }, 1],
    ["cola en abajo → arriba", 5, 1, { orden: "inverso", cola: { ids: [2, 5, 3], pos: 0, filaIds: [null, null, null] } }, 2],
    ["aleatorio usa la precalculada", 5, 1, { orden: "aleatorio", siguienteAlAzar: 3 }, 3],
  ];
  for (const [nombre, n, e, c, esperado] of casos)
    test(nombre, () => {
      biblio(n);
      assert.equal(siguienteManual(e, estado(c)), esperado);
    });

  test("la cola sigue a la canción por la entrada más cercana, o se suelta", () => {
    const cola = { ids: [1, 2, 3, 2, 5], pos: 2, filaIds: [10, 20, 30, 40, 50] };
    assert.equal(seguirCola(cola, 2)?.pos, 3); // pos + 1 is checked before pos − 1
    assert.equal(seguirCola(cola, 1)?.pos, 0);
    assert.equal(seguirCola(cola, 9), null);
  });

  test("una respuesta al azar vieja no pisa la nueva", async () => {
    biblio(5);
    const pendientes: ((v: unknown) => void)[] = [];
    p.responder("elegir_por_reglas", () => new Promise((res) => pendientes.push(res)));
    manual.value = { ...manual.value, indiceActual: 0, orden: "aleatorio" };
    recalcularAzar();
    recalcularAzar();
    await vaciar();
    assert.equal(pendientes.length, 2);
    pendientes[1]({ cancion_id: 4 });
    await vaciar();
    pendientes[0]({ cancion_id: 2 });
    await vaciar();
    assert.equal(manual.value.siguienteAlAzar, 3);
  });
});

test("en el punto de mezcla cruza a la siguiente, una sola vez", async () => {
  biblio(3);
  await tocarAhora(0);
  r.avanzar(176000);
  await vaciar();
  assert.equal(p.llamadasA("cruzar_a_cancion").length, 0);
  r.avanzar(2000);
  await vaciar();
  r.avanzar(3000);
  await vaciar();
  assert.deepEqual(p.llamadasA("cruzar_a_cancion").map((a) => a.ruta), ["/m/2.mp3"]);
});

test("dieciséis fallos seguidos en Manual paran el reproductor con la nota crítica, y una canción buena reinicia la cuenta", async () => {
  biblio(20);
  p.responder("cruzar_a_cancion", (a: Record<string, unknown>) => {
    p.emitir("orquil://error-cancion", { ruta: a.ruta, mensaje: "roto" });
    return null;
  });
  await tocarAhora(0);
  p.emitir("orquil://error-cancion", { ruta: "/m/1.mp3", mensaje: "roto" });
  for (let i = 0; i < 10; i++) await vaciar();
  assert.equal(manual.value.fallos, 16);
  assert.equal(manual.value.estado, "Detenido");
  assert.deepEqual(nota.value, { texto: TEXTO_CRITICO_MANUAL, critica: true });
  assert.equal(p.llamadasA("detener_audio").length, 1);
  await tocarAhora(3);
  assert.equal(manual.value.fallos, 0);
  assert.equal(nota.value?.critica, false);
});

test("al recargar la biblioteca el reproductor sigue en su canción", async () => {
  biblio(3);
  await tocarAhora(1);
  fijarBiblioteca([cancion(9), cancion(3), cancion(1), cancion(2)]);
  assert.equal(manual.value.indiceActual, 3);
  fijarBiblioteca([cancion(9)]);
  assert.equal(manual.value.indiceActual, null);
});

for (const o of ["secuencial", "inverso", "aleatorio", "repetir"] as Orden[])
  test(`con una sola canción y orden ${o}, el avance no hace nada`, async () => {
    biblio(1);
    fijarOrden(o);
    await tocarAhora(0);
    r.avanzar(200000);
    await vaciar();
    assert.equal(p.llamadasA("cruzar_a_cancion").length, 0);
  });

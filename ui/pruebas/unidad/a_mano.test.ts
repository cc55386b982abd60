// Whatever the operator puts on air by hand (Música's ▶ and the song menu's "📡 Poner al aire
// ahora", the test player) asks first when something is on air, is timed as what it is, and when it
// ends the air goes on at once: in Automático as after any track of the engine, in Manual with the
// manual player's next song. Judged by what is started on the card, what the history records and
// what "📡 En vivo" shows, second by second on a fake clock.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { pruebaEnAire } from "../../src/estado/al_aire.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import { instantaneaLocal, valoresEnVivo } from "../../src/operaciones/en_vivo.ts";
import { motor } from "../../src/operaciones/motor_auto.ts";
import { pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { tocarPrueba } from "../../src/operaciones/prueba.ts";
import { confirmarAlAire, fijarOrden, olvidarReproductor, pedidoAlAire, ponerAlAire, tocarAhora } from "../../src/operaciones/reproductor.ts";
import { vaciar } from "../reloj_falso.ts";
import { apagar, arranques, cancion, empezar, fila, historial as registrado, hoy, nuevoPuente, r, segundos } from "./aire_simulado.ts";

const cf = (hora: string, id: number, f: Partial<ItemPauta> = {}) => fila(hora, { cancion_id: id, ruta: `/m/${id}.mp3`, titulo: `Fila ${id}`, ...f });

const historial = () => registrado as { titulo: string; origen: string; duracion: number | null }[];
const vivo = () => valoresEnVivo(instantaneaLocal(), pauta.value, r.ahora());

/** The operator says yes to "📡 ¿Poner al aire ahora?"; fails when nothing was asked. */
async function confirmar(): Promise<void> {
  const pedido = pedidoAlAire.value;
  assert.ok(pedido, "it asks first");
  pedidoAlAire.value = null;
  pedido.accion();
  await vaciar();
}
/** Música's ▶ on a library song, as the screen does it. */
const botonPlay = (indice: number, titulo: string) => confirmarAlAire(titulo, () => void ponerAlAire(indice));

beforeEach(() => {
  nuevoPuente(() => ({ cancion_id: 50 })).responder("duracion_archivo", 40);
  olvidarReproductor();
  fijarOrden("secuencial");
  // Index 0..4: songs 1, 2, 3 (a 60 s one), 4 and the fill 50.
  fijarBiblioteca([cancion(1), cancion(2), cancion(3, 60), cancion(4), cancion(50)]);
});
afterEach(() => {
  apagar();
  pedidoAlAire.value = null;
  pruebaEnAire.value = false;
});

describe("una canción puesta al aire a mano en Automático", () => {
  // Song 3 (60 s, mix point at 57 s) put on air 20 s into a 180 s row: what follows it at its own
  // mix point, 20 + 57 s in, long before the row it replaced would have mixed.
  // Over a manual block nothing sounds (the operator speaks), so nothing is asked.
  const casos: { nombre: string; filas: () => ItemPauta[]; luego: string; pregunta: boolean }[] = [
    { nombre: "la fila siguiente está lejos: un relleno", filas: () => [cf("10:00:00", 1), cf("10:30:00", 2)], luego: "cruzar:/m/50.mp3", pregunta: true },
    { nombre: "la fila siguiente está cerca: entra ella", filas: () => [cf("10:00:00", 1), cf("10:02:30", 2)], luego: "cruzar:/m/2.mp3", pregunta: true },
    { nombre: "sobre un bloque manual: sigue el aire", filas: () => [fila("10:00:00", { tipo: "manual", ruta: null, cancion_id: null }), cf("10:30:00", 2)], luego: "cruzar:/m/50.mp3", pregunta: false },
  ];
  for (const c of casos)
    test(c.nombre, async () => {
      await empezar(hoy(10, 0), c.filas());
      await segundos(20);
      const antes = arranques();
      botonPlay(2, "Canción 3");
      if (c.pregunta) {
        assert.deepEqual(arranques(), antes, "nothing starts before the operator says yes");
        await confirmar();
      } else {
        assert.equal(pedidoAlAire.value, null);
        await vaciar();
      }
      const desde = r.ahora();
      assert.deepEqual(arranques(), [...antes, antes.length ? "cruzar:/m/3.mp3" : "reproducir:/m/3.mp3"]);
      await segundos(10);
      assert.deepEqual(
        historial().map((h) => [h.titulo, h.origen]).at(-1),
        ["Canción 3", "manual"],
        "recorded as put on air by hand",
      );
      // Timed as what it is: the cards show it with its own length and the countdown runs.
      const v = vivo();
      assert.equal(v.ahora?.titulo, "Canción 3");
      assert.equal(v.total, 60);
      assert.equal(Math.round(v.transcurrido), 10);
      assert.equal(Math.round(v.hastaMezcla), 47);
      await segundos(48);
      assert.deepEqual(arranques(), [...antes, antes.length ? "cruzar:/m/3.mp3" : "reproducir:/m/3.mp3", c.luego]);
      assert.ok(r.ahora() - desde <= 58_000, "at its own mix point");
      // and the air stays on: nothing is silent while it says on air
      await segundos(200);
      assert.ok(vivo().sonando && motor.value.pista !== null);
    });

  test("con el motor esperando su primera fila, al terminar entra un relleno", async () => {
    await empezar(hoy(9, 50), [cf("10:30:00", 2)]);
    await segundos(2);
    assert.deepEqual(arranques(), ["reproducir:/m/50.mp3"], "nothing due: a fill holds the air");
    botonPlay(2, "Canción 3");
    await confirmar();
    await segundos(58);
    assert.deepEqual(arranques(), ["reproducir:/m/50.mp3", "cruzar:/m/3.mp3", "cruzar:/m/50.mp3"]);
    await segundos(180);
    assert.deepEqual(arranques(), ["reproducir:/m/50.mp3", "cruzar:/m/3.mp3", "cruzar:/m/50.mp3", "cruzar:/m/50.mp3"], "fills go on until the row");
  });

  test("una prueba al aire: cuando termina, el motor sigue en ese momento", async () => {
    await empezar(hoy(10, 0), [cf("10:00:00", 1), cf("10:30:00", 2)]);
    await segundos(5);
    r.avanzar(300);
    await tocarPrueba("/pruebas/tono.wav", (e) => assert.fail(String(e)));
    await confirmar();
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/pruebas/tono.wav"]);
    // The 40 s file, in half seconds: nothing else while it sounds, the engine the moment it ends.
    for (let i = 0; i < 79; i++) {
      r.avanzar(500);
      await vaciar();
    }
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/pruebas/tono.wav"]);
    r.avanzar(500);
    await vaciar();
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/pruebas/tono.wav", "reproducir:/m/50.mp3"]);
  });

  test("sobre una prueba al aire: la prueba cede y el motor sigue desde la canción", async () => {
    await empezar(hoy(10, 0), [cf("10:00:00", 1), cf("10:30:00", 2)]);
    await segundos(5);
    await tocarPrueba("/pruebas/tono.wav", (e) => assert.fail(String(e)));
    await confirmar();
    assert.equal(pruebaEnAire.value, true);
    await segundos(5);
    botonPlay(2, "Canción 3");
    await confirmar();
    assert.equal(pruebaEnAire.value, false);
    await segundos(2);
    assert.deepEqual(arranques().slice(-1), ["cruzar:/m/3.mp3"], "the engine does not jump away from it");
    await segundos(57);
    assert.deepEqual(arranques().slice(-2), ["cruzar:/m/3.mp3", "cruzar:/m/50.mp3"]);
  });
});

describe("en Manual", () => {
  test("una prueba que corta una canción: al terminar sigue la canción siguiente del reproductor", async () => {
    await empezar(hoy(10, 0), [], "manual");
    await tocarAhora(0);
    await segundos(5);
    await tocarPrueba("/pruebas/tono.wav", (e) => assert.fail(String(e)));
    await confirmar();
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/pruebas/tono.wav"]);
    assert.equal(vivo().total, 40, "timed as the file is");
    // The 40 s file mixes 3 s before its end into the song after the one it cut.
    await segundos(38);
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/pruebas/tono.wav", "cruzar:/m/2.mp3"]);
    assert.equal(vivo().ahora?.titulo, "Canción 2");
    assert.ok(vivo().sonando);
  });

  test("una prueba con el aire apagado no pregunta y no trae nada después", async () => {
    await empezar(hoy(10, 0), [], "manual");
    await tocarPrueba("/pruebas/tono.wav", (e) => assert.fail(String(e)));
    assert.equal(pedidoAlAire.value, null);
    await segundos(45);
    assert.deepEqual(arranques(), ["reproducir:/pruebas/tono.wav"]);
    assert.equal(vivo().sonando, false);
  });

  test("▶ con una canción sonando pregunta primero, y sigue el orden del reproductor", async () => {
    await empezar(hoy(10, 0), [], "manual");
    await tocarAhora(0);
    botonPlay(2, "Canción 3");
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3"]);
    await confirmar();
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/m/3.mp3"]);
    await segundos(58);
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/m/3.mp3", "cruzar:/m/4.mp3"]);
  });
});

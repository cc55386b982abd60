import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { fijarModo, modoAlAire, nota } from "../../src/al_aire.ts";
import { empezarAlAire } from "../../src/al_aire_inicio.ts";
import { olvidarArranques } from "../../src/arranques.ts";
import { fijarBiblioteca } from "../../src/biblioteca.ts";
import type { Cancion } from "../../src/cancion.ts";
import { controlador, miPagina } from "../../src/control.ts";
import { motor, olvidarMotor, TEXTO_CRITICO } from "../../src/motor_auto.ts";
import { fijarPauta, type ItemPauta } from "../../src/pauta.ts";
import { usarTransporte } from "../../src/puente.ts";
import { PuenteSimulado } from "../../src/puente_simulado.ts";
import { fijarReloj } from "../../src/reloj.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

const cancion = (id: number, c: Partial<Cancion> = {}): Cancion => ({
  id,
  ruta: `/m/${id}.mp3`,
  titulo: `Canción ${id}`,
  artista: "Artista",
  duracion: 180,
  ganancia: 1,
  categoria_clase: "musica",
  uso: "normal",
  ...c,
});
let idFila = 100;
const fila = (hora: string, f: Partial<ItemPauta> = {}): ItemPauta => {
  const id = idFila++;
  return {
    id,
    hora,
    titulo: `Fila ${hora}`,
    artista: "X",
    categoria: "Música",
    tipo: "cancion",
    ruta: `/m/${f.cancion_id ?? 1}.mp3`,
    cancion_id: 1,
    duracion: 180,
    lista_carpeta: null,
    lista_cancion_ids: [],
    modo_transicion: "esperar_fin",
    ...f,
  };
};

let p: PuenteSimulado;
let r: RelojFalso;
let parar: () => void;
let elegida: number | null;

const hoy = (h: number, mi: number, s = 0) => new Date(2026, 0, 15, h, mi, s).getTime();
/** Every start sent to the engine, as "reproducir:/ruta" or "cruzar:/ruta". */
const arranques = () =>
  p.llamadas.filter((l) => l.nombre === "reproducir_audio" || l.nombre === "cruzar_a_cancion").map((l) => `${l.nombre === "reproducir_audio" ? "reproducir" : "cruzar"}:${l.args.ruta}`);
const segundos = async (n: number) => {
  for (let i = 0; i < n; i++) {
    r.avanzar(1000);
    await vaciar();
  }
};

beforeEach(() => {
  p = new PuenteSimulado()
    .responder("reproducir_audio", null)
    .responder("cruzar_a_cancion", null)
    .responder("detener_audio", null)
    .responder("registrar_historial", null)
    .responder("publicar_al_aire", null)
    .responder("obtener_al_aire", null)
    .responder("apagar_microfono", null)
    .responder("obtener_config_app", null)
    .responder("obtener_config_pisadores", null)
    .responder("elegir_por_reglas", () => ({ cancion_id: elegida }));
  elegida = 50;
  usarTransporte(p);
  olvidarArranques();
  fijarBiblioteca([cancion(1), cancion(2), cancion(3), cancion(4), cancion(50), cancion(51)]);
  controlador.value = { paginaId: miPagina, etiqueta: null };
});
afterEach(() => {
  fijarModo("manual");
  parar?.();
  olvidarMotor();
  nota.value = null;
});

async function empezar(desde: number, filas: ItemPauta[]): Promise<void> {
  r = new RelojFalso(desde);
  fijarReloj(r);
  fijarPauta(filas);
  parar = empezarAlAire();
  await vaciar();
  fijarModo("automatico");
}

describe("el tic automático", () => {
  test("al entrar a las 10:30 suena la fila de las 10:20 y la de las 10:00 se salta", async () => {
    const filas = [fila("10:00:00", { cancion_id: 1, ruta: "/m/1.mp3" }), fila("10:20:00", { cancion_id: 2, ruta: "/m/2.mp3" }), fila("11:00:00")];
    await empezar(hoy(10, 30), filas);
    await segundos(1);
    assert.deepEqual(arranques(), ["reproducir:/m/2.mp3"]);
    assert.equal(motor.value.filaActual, filas[1].id);
  });

  // A song row reaching its mix point: the next row within 120 s comes early, else a fill song.
  const casos: [string, string, string[]][] = [
    ["termina a las 10:58:30 con la siguiente a las 11:00: entra antes", "10:55:30", ["reproducir:/m/1.mp3", "cruzar:/m/2.mp3"]],
    ["termina a las 10:57:00: suena un relleno de las reglas", "10:54:00", ["reproducir:/m/1.mp3", "cruzar:/m/50.mp3"]],
  ];
  for (const [nombre, hora, esperado] of casos)
    test(nombre, async () => {
      const filas = [fila(hora, { cancion_id: 1, ruta: "/m/1.mp3" }), fila("11:00:00", { cancion_id: 2, ruta: "/m/2.mp3" })];
      const [h, mi, s] = hora.split(":").map(Number);
      await empezar(hoy(h, mi, s), filas);
      await segundos(1);
      await segundos(180); // the 180 s song without cue points mixes 3 s before its end
      assert.deepEqual(arranques(), esperado);
    });

  test("una lista de tres canciones se repite hasta que vence la fila siguiente", async () => {
    fijarBiblioteca([cancion(1, { duracion: 60 }), cancion(2, { duracion: 60 }), cancion(3, { duracion: 60 }), cancion(4)]);
    const filas = [fila("11:55:00", { tipo: "lista", ruta: null, cancion_id: null, lista_cancion_ids: [1, 2, 3] }), fila("12:00:00", { cancion_id: 4, ruta: "/m/4.mp3" })];
    await empezar(hoy(11, 55), filas);
    // 60 s songs mix at 57 s: the sixth start (11:59:46) is still before 12:00, the seventh is not.
    await segundos(1 + 57 * 6 + 2);
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/m/2.mp3", "cruzar:/m/3.mp3", "cruzar:/m/1.mp3", "cruzar:/m/2.mp3", "cruzar:/m/3.mp3", "cruzar:/m/4.mp3"]);
  });

  test("solo hacia adelante: una fila que entró antes de su hora no hace repetir la anterior", async () => {
    // A ends at 10:02:57, B (at 10:04, cut transition) starts early; the clock still says A.
    const filas = [fila("10:00:00", { cancion_id: 1, ruta: "/m/1.mp3" }), fila("10:04:00", { cancion_id: 2, ruta: "/m/2.mp3", modo_transicion: "corte" })];
    await empezar(hoy(10, 0), filas);
    await segundos(1 + 177 + 30);
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/m/2.mp3"]);
  });

  test("la pauta reemplazada mientras suena: se suelta la fila y luego entra la que toca", async () => {
    const filas = [fila("10:00:00", { cancion_id: 1, ruta: "/m/1.mp3" })];
    await empezar(hoy(10, 1), filas);
    await segundos(1);
    fijarPauta([fila("09:00:00", { cancion_id: 3, ruta: "/m/3.mp3" })]);
    await segundos(2);
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/m/3.mp3"]);
  });

  test("pasar a Manual con algo sonando lo para al momento", async () => {
    await empezar(hoy(10, 1), [fila("10:00:00")]);
    await segundos(1);
    fijarModo("manual");
    await vaciar();
    assert.equal(p.llamadasA("detener_audio").length, 1);
    assert.equal(motor.value.filaActual, null);
  });
});

describe("canciones que fallan", () => {
  test("el fallo que llega antes que la respuesta cuenta, y la canción no queda al aire ni en el historial", async () => {
    p.responder("reproducir_audio", (a: Record<string, unknown>) => {
      if (a.ruta === "/m/1.mp3") p.emitir("orquil://error-cancion", { ruta: a.ruta, mensaje: "dañado" });
      return null;
    });
    const filas = [fila("10:00:00", { cancion_id: 1, ruta: "/m/1.mp3" }), fila("10:30:00")];
    await empezar(hoy(10, 1), filas);
    await segundos(3);
    assert.equal(motor.value.fallosSeguidos, 1);
    // it moved on to a fill song at once
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "reproducir:/m/50.mp3"]);
    const titulos = p.llamadasA("registrar_historial").map((a) => (a.entrada as { titulo: string }).titulo);
    assert.deepEqual(titulos, ["Canción 50"]);
    assert.equal(nota.value?.texto, 'No se pudo reproducir "1.mp3" — saltando a la siguiente.');
  });

  test("un relleno rechazado no deja el aire muerto: cuenta y sigue", async () => {
    let rechazos = 0;
    p.responder("cruzar_a_cancion", (a: Record<string, unknown>) => {
      if (a.ruta === "/m/50.mp3" && rechazos++ === 0) throw new Error("canal cerrado");
      return null;
    });
    elegida = 50;
    await empezar(hoy(10, 0), [fila("10:00:00", { cancion_id: 1, ruta: "/m/1.mp3" })]);
    await segundos(1 + 177 + 2);
    assert.equal(rechazos, 1);
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/m/50.mp3", "reproducir:/m/50.mp3"]);
    assert.equal(motor.value.fallosSeguidos, 1);
    assert.equal(motor.value.pista?.cancionId, 50, "a track is on air again");
  });

  test("dieciséis fallos seguidos: nota crítica, se para y queda en Manual", async () => {
    p.responder("reproducir_audio", () => {
      throw new Error("no abre");
    });
    p.responder("cruzar_a_cancion", () => {
      throw new Error("no abre");
    });
    await empezar(hoy(10, 0), [fila("10:00:00", { cancion_id: 1, ruta: "/m/1.mp3" })]);
    await segundos(3);
    assert.equal(arranques().length, 16);
    assert.equal(modoAlAire.value, "manual");
    assert.deepEqual(nota.value, { texto: TEXTO_CRITICO, critica: true });
    assert.ok(p.llamadasA("detener_audio").length >= 1);
    await segundos(10);
    assert.equal(arranques().length, 16, "stays stopped");
  });
});

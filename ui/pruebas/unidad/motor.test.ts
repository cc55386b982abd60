import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { faseRelevo, fijarModo, modoAlAire, nota } from "../../src/estado/al_aire.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import { instantaneaLocal, valoresEnVivo } from "../../src/operaciones/en_vivo.ts";
import { filaEnHora, motor, saltarAutomatico, TEXTO_CRITICO } from "../../src/operaciones/motor_auto.ts";
import { fijarPauta, pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { vaciar } from "../reloj_falso.ts";
import { apagar, arranques, cancion, empezar, fila, historial as registrado, hoy, nuevoPuente, p, r, segundos } from "./aire_simulado.ts";

let elegida: number | null;

beforeEach(() => {
  nuevoPuente(() => ({ cancion_id: elegida }));
  elegida = 50;
  fijarBiblioteca([cancion(1), cancion(2), cancion(3), cancion(4), cancion(50), cancion(51)]);
});
afterEach(apagar);

test("la fila que toca por el reloj es la última de hora igual o anterior, en días al azar con horas repetidas", () => {
  let semilla = 59;
  const azar = (n: number) => ((semilla = (semilla * 1103515245 + 12345) % 2147483648), semilla % n);
  const hh = (s: number) => [Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60].map((x) => String(x).padStart(2, "0")).join(":");
  for (let dia = 0; dia < 200; dia++) {
    const horas = Array.from({ length: azar(40) }, () => azar(86400)).sort((a, b) => a - b);
    for (let k = 1; k < horas.length; k++) if (azar(4) === 0) horas[k] = horas[k - 1];
    const filas = horas.map((s) => fila(hh(s)));
    for (const s of [0, 86399, ...horas, ...horas.map((h) => h - 1), ...horas.map((h) => h + 1), azar(86400)]) {
      const ahora = hh(Math.min(86399, Math.max(0, s)));
      const esperada = filas.filter((f) => f.hora <= ahora).at(-1) ?? null;
      assert.equal(filaEnHora(filas, ahora), esperada, `${ahora} en ${horas.length} filas`);
    }
  }
});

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
    fijarBiblioteca([cancion(1, 60), cancion(2, 60), cancion(3, 60), cancion(4)]);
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

  // The order replaced while a row plays, without that row: its song plays on to its mix point and
  // the engine goes on forward from where the row stood (by its time; before everything when it
  // started the day before), never back to a row that already sounded.
  const cancionFila = (hora: string, id: number, f: Partial<ItemPauta> = {}) => fila(hora, { cancion_id: id, ruta: `/m/${id}.mp3`, ...f });
  const reemplazos: { nombre: string; desde: number; filas: () => ItemPauta[]; antes: number; nuevas: (f: ItemPauta[]) => ItemPauta[]; sonaba: string[]; luego: string }[] = [
    {
      nombre: "una fila nueva a la misma hora entra cuando la canción llega a su mezcla; la de antes queda atrás",
      desde: hoy(10, 0, 5),
      filas: () => [cancionFila("10:00:00", 1), cancionFila("10:30:00", 3)],
      antes: 10,
      nuevas: () => [cancionFila("09:00:00", 4), cancionFila("10:00:00", 2), cancionFila("10:30:00", 3)],
      sonaba: ["reproducir:/m/1.mp3"],
      luego: "cruzar:/m/2.mp3",
    },
    {
      nombre: "solo filas de antes de la que suena: al llegar a la mezcla, un relleno",
      desde: hoy(10, 1),
      filas: () => [cancionFila("10:00:00", 1)],
      antes: 1,
      nuevas: () => [cancionFila("09:00:00", 3)],
      sonaba: ["reproducir:/m/1.mp3"],
      luego: "cruzar:/m/50.mp3",
    },
    {
      nombre: "a medianoche el log del día nuevo entra después de la canción de ayer",
      desde: hoy(23, 59, 50),
      filas: () => [cancionFila("23:59:00", 1)],
      antes: 11,
      nuevas: () => [cancionFila("00:00:00", 2), cancionFila("00:03:00", 3)],
      sonaba: ["reproducir:/m/1.mp3"],
      luego: "cruzar:/m/2.mp3",
    },
    {
      // B entered early at 10:58:28 for 11:00; the log put on air from 11:00 keeps A and drops B.
      nombre: "la fila que entró antes de su hora sale del orden: no vuelve a sonar la anterior",
      desde: hoy(10, 55, 30),
      filas: () => [cancionFila("10:55:30", 1), cancionFila("11:00:00", 2)],
      antes: 1 + 177 + 5,
      nuevas: (f) => [f[0], cancionFila("11:00:00", 3), cancionFila("11:10:00", 4)],
      sonaba: ["reproducir:/m/1.mp3", "cruzar:/m/2.mp3"],
      luego: "cruzar:/m/3.mp3",
    },
  ];
  for (const c of reemplazos)
    test(`la pauta reemplazada mientras suena: ${c.nombre}`, async () => {
      const filas = c.filas();
      await empezar(c.desde, filas);
      await segundos(c.antes);
      assert.deepEqual(arranques(), c.sonaba);
      const enAire = motor.value.filaActual;
      fijarPauta(c.nuevas(filas));
      await segundos(5);
      assert.deepEqual(arranques(), c.sonaba, "nada corta la canción que suena");
      assert.equal(motor.value.filaActual, enAire);
      await segundos(180);
      assert.deepEqual(arranques(), [...c.sonaba, c.luego]);
    });

  // The order put on air again after an edit of the row on air: the same song at the same time
  // comes back as another row (an older program gives it a new id, or a caller sends a copy). It
  // is the row on air: its song is not started again, and its new transition counts.
  const mismaFila: { nombre: string; nuevas: (f: ItemPauta[]) => ItemPauta[]; luego: string; segundos: number }[] = [
    {
      nombre: "solo cambió el título: a la mezcla entra la fila siguiente",
      nuevas: (f) => [{ ...f[0], id: 900, titulo: "Otro título" }, f[1]],
      luego: "cruzar:/m/2.mp3",
      segundos: 180,
    },
    {
      nombre: "un evento que corta justo después: corta a su hora",
      nuevas: (f) => [{ ...f[0], id: 900, modo_transicion: "corte" }, cancionFila("10:01:00", 3), f[1]],
      luego: "cruzar:/m/3.mp3",
      segundos: 50,
    },
    {
      nombre: "una copia queda junto a la fila que suena: no cuenta como la siguiente",
      nuevas: (f) => [f[0], { ...f[0], id: 900 }, f[1]],
      luego: "cruzar:/m/2.mp3",
      segundos: 180,
    },
  ];
  for (const c of mismaFila)
    test(`la misma canción a la misma hora vuelve en otra fila: ${c.nombre}`, async () => {
      const filas = [cancionFila("10:00:00", 1), cancionFila("10:04:00", 2)];
      await empezar(hoy(10, 0), filas);
      await segundos(10);
      fijarPauta(c.nuevas(filas));
      await segundos(c.segundos);
      assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", c.luego]);
      await segundos(5);
      assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", c.luego], "and nothing after it starts the first song again");
    });

  test("la misma canción a la misma hora en otra fila pasa a ser la fila al aire", async () => {
    const filas = [cancionFila("10:00:00", 1), cancionFila("10:04:00", 2)];
    await empezar(hoy(10, 0), filas);
    await segundos(10);
    fijarPauta([{ ...filas[0], id: 900, titulo: "Otro título" }, filas[1]]);
    await segundos(2);
    assert.equal(motor.value.filaActual, 900);
  });

  // Rows of 20 s songs every 20 s: each row enters early at the previous one's mix point (17 s, and
  // the tick after the start is answered), so the engine runs 2 s ahead per row. Once the next row
  // is more than 120 s away, a song row is followed by a fill song, as the rules say: after the
  // 61st row here, as in a real 20-minute run.
  test("filas de 20 s cada 20 s: el motor se adelanta y, a más de 120 s de la siguiente, suena un relleno", async () => {
    const n = 66;
    fijarBiblioteca([...Array.from({ length: n }, (_, i) => cancion(i + 1, 20)), cancion(100, 20)]);
    elegida = 100;
    // The program answers a start a moment after the tick that sent it.
    const tardeEnResponder = () => {
      r.avanzar(300);
      return null;
    };
    p.responder("reproducir_audio", tardeEnResponder).responder("cruzar_a_cancion", tardeEnResponder);
    const hora = (k: number) => new Date(hoy(10, 0, k * 20)).toTimeString().slice(0, 8);
    await empezar(
      hoy(10, 0),
      Array.from({ length: n }, (_, k) => fila(hora(k), { cancion_id: k + 1, ruta: `/m/${k + 1}.mp3` })),
    );
    // Tick by tick on the second, whatever the answers took.
    const fin = hoy(10, 0, n * 20);
    while (r.ahora() < fin) {
      r.avanzar(1000 - ((r.ahora() - hoy(10, 0)) % 1000));
      await vaciar();
    }
    const ids = arranques().map((a) => Number(a.replace(/^.*\/m\/(\d+)\.mp3$/, "$1")));
    const filas = Array.from({ length: n }, (_, k) => k + 1);
    assert.deepEqual(ids.slice(0, n + 1), [...filas.slice(0, 61), 100, ...filas.slice(61)]);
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
    const titulos = registrado.map((e) => e.titulo as string);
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

// "⏭" in Automático moves the engine on as its mix point would, cross-faded, and the cards show
// what then sounds.
describe("⏭ en Automático", () => {
  const cf = (hora: string, id: number, f: Partial<ItemPauta> = {}) => fila(hora, { cancion_id: id, ruta: `/m/${id}.mp3`, titulo: `Fila ${id}`, ...f });
  const casos: { nombre: string; filas: () => ItemPauta[]; desde: number; antes: string[]; luego: string; ahora: string | null; relevo?: boolean }[] = [
    {
      nombre: "con la fila siguiente cerca, entra ella",
      filas: () => [cf("10:00:00", 1), cf("10:01:30", 2)],
      desde: hoy(10, 0),
      antes: ["reproducir:/m/1.mp3"],
      luego: "cruzar:/m/2.mp3",
      ahora: "Fila 2",
    },
    {
      nombre: "con la fila siguiente lejos, un relleno de las reglas",
      filas: () => [cf("10:00:00", 1), cf("10:30:00", 2)],
      desde: hoy(10, 0),
      antes: ["reproducir:/m/1.mp3"],
      luego: "cruzar:/m/50.mp3",
      ahora: "Canción 50",
    },
    {
      nombre: "en una lista, su canción siguiente",
      filas: () => [fila("10:00:00", { tipo: "lista", ruta: null, cancion_id: null, lista_cancion_ids: [3, 4] }), cf("10:30:00", 2)],
      desde: hoy(10, 0),
      antes: ["reproducir:/m/3.mp3"],
      luego: "cruzar:/m/4.mp3",
      ahora: "Canción 4",
    },
    {
      nombre: "en un bloque manual, la fila que sigue",
      filas: () => [fila("10:00:00", { tipo: "manual", ruta: null, cancion_id: null }), cf("10:30:00", 2)],
      desde: hoy(10, 0),
      antes: [],
      luego: "reproducir:/m/2.mp3",
      ahora: "Fila 2",
    },
    {
      // Nothing is due: a fill holds the air until the first row; ⏭ brings that row in.
      nombre: "antes de la primera fila suena un relleno, y entra ella",
      filas: () => [cf("10:30:00", 2)],
      desde: hoy(10, 0),
      antes: ["reproducir:/m/50.mp3"],
      luego: "cruzar:/m/2.mp3",
      ahora: "Fila 2",
    },
  ];
  for (const c of casos)
    test(c.nombre, async () => {
      await empezar(c.desde, c.filas());
      await segundos(10);
      assert.deepEqual(arranques(), c.antes);
      saltarAutomatico();
      await vaciar();
      assert.deepEqual(arranques(), [...c.antes, c.luego]);
      if (c.luego.startsWith("cruzar")) assert.equal(p.llamadasA("cruzar_a_cancion")[0].duracion, 3, "with the configured cross-fade");
      const vivo = valoresEnVivo(instantaneaLocal(), pauta.value, r.ahora());
      assert.equal(vivo.ahora?.titulo ?? null, c.ahora);
      // The engine keeps going from there: nothing starts twice on the next ticks.
      await segundos(3);
      assert.deepEqual(arranques(), [...c.antes, c.luego]);
    });

  test("con una retransmisión al aire o una entrada en camino no hace nada", async () => {
    await empezar(hoy(10, 0), [cf("10:00:00", 1), cf("10:01:30", 2)]);
    await segundos(2);
    faseRelevo.value = "al_aire";
    saltarAutomatico();
    await vaciar();
    faseRelevo.value = "";
    saltarAutomatico();
    saltarAutomatico();
    await vaciar();
    assert.deepEqual(arranques(), ["reproducir:/m/1.mp3", "cruzar:/m/2.mp3"]);
  });
});

// What aired is what the play history says, and in Automático something always plays. Judged by
// what the history records and what is sent to the air, on a fake clock: midnight airs the new
// day from its first row, the air is never left silent in Automático whatever emptied it, a
// reload plays nothing twice, a row put before the row on air still airs, the manual player
// follows its place by row, and a stored final log that cannot be read never leaves yesterday's
// rows to come due again.
import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { CLAVE_MODO, fijarModo } from "../../src/estado/al_aire.ts";
import { biblioteca, fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import { controlador, miPagina } from "../../src/estado/control.ts";
import { fijarPauta, pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { estadoFila } from "../../src/estado/pauta_filas.ts";
import { emitidasDeHoy, estadosDelOrden, instantaneaLocal, valoresEnVivo } from "../../src/operaciones/en_vivo.ts";
import { motor } from "../../src/operaciones/motor_auto.ts";
import { empezarVigilancias } from "../../src/operaciones/programar.ts";
import { aviso } from "../../src/estado/aviso.ts";
import { detener, pausar, pedidoAlAire, tocarAhora, tocarDesdeFila } from "../../src/operaciones/reproductor.ts";
import { probarAlAire } from "../../src/operaciones/aire_prueba.ts";
import { planRestaurar } from "../../src/operaciones/asistente/deshacer.ts";
import { escribir } from "../../src/puente/almacen.ts";
import { aHora, aSegundos, segundoDelDia } from "../../src/base/tiempo.ts";
import { vaciar } from "../reloj_falso.ts";
import { abrirPagina, apagar, cancion, cerrarPagina, empezar, fila, historial, hoy, nuevoPuente, p, r, segundos } from "./aire_simulado.ts";

// node has no sessionStorage: a small one, like a tab's.
const sesion = new Map<string, string>();
(globalThis as { sessionStorage?: unknown }).sessionStorage ??= {
  getItem: (k: string) => sesion.get(k) ?? null,
  setItem: (k: string, v: string) => void sesion.set(k, v),
  removeItem: (k: string) => void sesion.delete(k),
};

const RELLENO = 900;
let proximoRelleno = RELLENO;
beforeEach(() => {
  proximoRelleno = RELLENO;
  nuevoPuente(() => ({ cancion_id: proximoRelleno++ }));
});
afterEach(apagar);

const rellenos = () => Array.from({ length: 40 }, (_, i) => cancion(RELLENO + i, 180));
/** A song row of song `id` (its own file). */
const cf = (hora: string, id: number, f: Partial<ItemPauta> = {}) => fila(hora, { cancion_id: id, ruta: `/m/${id}.mp3`, titulo: `Canción ${id}`, ...f });
/** Seconds until the fake clock reads the given time of 15 January (or of the 16th, `dia` 1). */
const hasta = async (h: number, mi: number, s = 0, dia = 0) => segundos(Math.max(0, Math.round((hoy(h, mi, s) + dia * 86400_000 - r.ahora()) / 1000)));
/** The songs the history holds, in order (song ids; a block by its title). */
const aire = () => historial.map((e) => (e.cancion_id as number | null) ?? (e.titulo as string));
const deRelleno = (x: number | string) => typeof x === "number" && x >= RELLENO;
/** Every start sent to the air, with the fake clock's moment. */
let envios: { t: number; nombre: string; ruta: string }[] = [];
function contarEnvios(): void {
  envios = [];
  for (const n of ["reproducir_audio", "cruzar_a_cancion"]) p.responder(n, (a: Record<string, unknown>) => void envios.push({ t: r.ahora(), nombre: n, ruta: String(a.ruta) }));
}
const vivo = () => valoresEnVivo(instantaneaLocal(), pauta.value, r.ahora(), emitidasDeHoy.value);
const estados = () => {
  const v = vivo();
  const marcas = { alAire: v.filaAlAire, siguiente: v.filaSiguiente, pausado: false, sonando: v.sonando, hastaSiguiente: v.hastaSiguiente };
  return pauta.value.map((f, i) => estadoFila(f, estadosDelOrden.value[i] ?? "futura", aSegundos(f.hora), marcas, Math.floor(segundoDelDia(r.ahora()))));
};

describe("a medianoche entra el día nuevo desde su primera fila", () => {
  // Bachata 28 on air at 23:57:00 (planned 23:56:07); the new day's log holds it at 23:56:07 too.
  // With the 24/7 load the program may give the new day's row the id of the row on air (an older
  // rule, by time of day only); without it, the same order goes on past midnight.
  const manana = [cf("00:00:00", 1, { categoria: "Jingle", duracion: 5 }), cf("00:00:04", 27), cf("00:00:53", 16), cf("00:02:25", 5), cf("00:06:15", 10), cf("00:07:05", 14), cf("23:56:07", 28)];
  for (const carga of [true, false])
    test(carga ? "con el Modo 24/7, aunque el log nuevo traiga la misma canción a la misma hora" : "sin el Modo 24/7, la misma pauta sigue pasada la medianoche", async () => {
      fijarBiblioteca([cancion(1, 5), cancion(27, 49), cancion(16, 92), cancion(5, 230), cancion(10, 50), cancion(14, 180), cancion(28, 230), ...rellenos()]);
      const anoche = cf("23:56:07", 28);
      const filas = carga ? [cf("23:50:00", 14), anoche] : [...manana.slice(0, 6).map((f) => ({ ...f })), cf("23:50:00", 14, { id: 500 }), anoche];
      await empezar(hoy(23, 57, 0), filas);
      await segundos(1);
      assert.equal(motor.value.filaActual, anoche.id);
      await hasta(0, 0, 1, 1);
      if (carga) fijarPauta(manana.map((f) => (f.cancion_id === 28 ? { ...f, id: anoche.id } : { ...f })));
      await hasta(0, 8, 0, 1);
      const nuevo = historial.filter((e) => e.fecha === "2026-01-16").map((e) => e.cancion_id);
      assert.deepEqual(nuevo.slice(0, 6), [1, 27, 16, 5, 10, 14], `history of the new day ${nuevo.join(" ")}`);
      // Only what the history holds reads "Ya sonó"; tonight's 23:56:07 row is still to come.
      const e = estados();
      const i = pauta.value.findIndex((f) => f.hora === "23:56:07");
      assert.notEqual(e[i], "Ya sonó");
    });
});

describe("en Automático algo siempre suena", () => {
  // Every way the air can become empty in Automático, with the next row 6 min, 30 min or no row
  // away: within 2 s something starts that has not aired (the row due, or a fill), and the next
  // row then comes in at its time.
  type Vaciar = () => Promise<void>;
  const formas: [string, Vaciar][] = [
    [
      "Manual y de vuelta a Automático",
      async () => {
        fijarModo("manual");
        await segundos(7);
        fijarModo("automatico");
      },
    ],
    [
      "⏹ y de vuelta a Automático",
      async () => {
        fijarModo("manual");
        await detener();
        await segundos(3);
        fijarModo("automatico");
      },
    ],
    [
      "una canción en pausa en Manual y a Automático",
      async () => {
        fijarModo("manual");
        await tocarAhora(biblioteca.peek().porId.get(77)!);
        await segundos(2);
        await pausar();
        await segundos(5);
        fijarModo("automatico");
      },
    ],
    [
      // The page is reloaded, and its song ends before it is back.
      "la página recargada",
      async () => {
        await recargar(async () => hasta(10, 3, 20));
      },
    ],
    [
      // Another page holds the station in Manual while the song ends; this one takes it back.
      "otra página toma la emisora y la devuelve",
      async () => {
        await tomadaPorOtra(async () => hasta(10, 3, 20));
        fijarModo("automatico");
      },
    ],
    [
      // A 5 s test file takes the air from the engine; the moment it ends the air is empty.
      "un archivo de prueba al aire",
      async () => {
        p.responder("duracion_archivo", 5);
        await probarAlAire("/pruebas/tono.wav", "tono.wav", (e) => assert.fail(String(e)));
        const pedido = pedidoAlAire.value;
        assert.ok(pedido, "it asks before taking the air");
        pedidoAlAire.value = null;
        pedido.accion();
        await vaciar();
        await segundos(5);
      },
    ],
    [
      // The order's last row reaches its mix point with nothing after it.
      "el final de la pauta",
      async () => {
        await hasta(10, 5, 53);
      },
    ],
    [
      "la fila no se pudo abrir",
      async () => {
        // The row due fails at once; nothing of it sounds.
        p.responder("cruzar_a_cancion", (a: Record<string, unknown>) => {
          envios.push({ t: r.ahora(), nombre: "cruzar_a_cancion", ruta: String(a.ruta) });
          if (a.ruta === "/m/2.mp3") p.emitir("orquil://error-cancion", { ruta: a.ruta, mensaje: "dañado" });
        });
        await hasta(10, 2, 58);
      },
    ],
  ];
  for (const [nombre, vaciarAire] of formas)
    for (const siguiente of [6 * 60, 30 * 60, null])
      test(`${nombre}, la fila siguiente ${siguiente === null ? "no existe" : `a ${siguiente / 60} min`}`, async () => {
        fijarBiblioteca([cancion(1), cancion(2), cancion(3), cancion(77), ...rellenos()]);
        const filas = [cf("10:00:00", 1), cf("10:03:00", 2)];
        if (siguiente !== null) filas.push(cf(aHora(aSegundos("10:03:00") + siguiente), 3));
        await empezar(hoy(10, 0), filas);
        contarEnvios();
        await segundos(10);
        await vaciarAire();
        const desde = r.ahora();
        await segundos(2);
        const tras = envios.filter((e) => e.t >= desde);
        assert.ok(tras.length > 0, `something starts within 2 s (${envios.map((e) => e.ruta).join(" ")})`);
        assert.ok(tras[0].t - desde <= 2000);
        // Nothing that aired starts again.
        await hasta(10, 3 + (siguiente ?? 0) / 60, 30);
        const v = aire().filter((x) => !deRelleno(x));
        assert.deepEqual(
          v.filter((x, i) => v.indexOf(x) !== i),
          [],
          `history ${aire().join(" ")}`,
        );
        if (siguiente !== null) assert.ok(v.includes(3), `the next row comes in at its time: ${aire().join(" ")}`);
      });
});

describe("con el aire vacío, la fila siguiente entra a su hora", () => {
  // Back to Automático 50 s before the next row: a fill holds the air and gives way to the row at
  // its time, neither 50 s early nor at the fill's own mix point minutes later.
  for (const modo of ["esperar_fin", "corte"])
    test(`fila siguiente con «${modo}»`, async () => {
      fijarBiblioteca([cancion(1, 400), cancion(2), ...rellenos()]);
      await empezar(hoy(10, 0), [cf("10:00:00", 1, { duracion: 400 }), cf("10:04:00", 2, { modo_transicion: modo })]);
      contarEnvios();
      await hasta(10, 3, 0);
      fijarModo("manual");
      await segundos(10);
      fijarModo("automatico");
      await segundos(2);
      assert.ok(envios.some((e) => e.ruta.startsWith(`/m/${RELLENO}`)), `a fill first: ${envios.map((e) => e.ruta).join(" ")}`);
      await hasta(10, 5, 0);
      const fila = envios.find((e) => e.ruta === "/m/2.mp3");
      assert.ok(fila, `the row airs: ${envios.map((e) => e.ruta).join(" ")}`);
      assert.ok(fila.t >= hoy(10, 4) && fila.t <= hoy(10, 4, 2), `at its time: ${new Date(fila.t).toTimeString().slice(0, 8)}`);
    });
});

/**
 * A reload of the page: the engine's memory is gone; the program keeps the history and the
 * snapshot. `mientras` runs while the page is away.
 */
async function recargar(mientras: () => Promise<void> = async () => {}): Promise<void> {
  escribir("sesion", CLAVE_MODO, "automatico");
  cerrarPagina();
  await mientras();
  await abrirPagina();
}
/** Another page takes the station; then this one takes it back, as a new page would. */
async function tomadaPorOtra(mientras: () => Promise<void> = async () => {}): Promise<void> {
  controlador.value = { paginaId: "otra", etiqueta: null };
  await vaciar();
  await mientras();
  controlador.value = { paginaId: miPagina, etiqueta: null };
  await vaciar();
}
describe("una recarga no repite lo que sonó ni corta lo que suena", () => {
  test("F5 con una canción recién empezada: sigue hasta su mezcla y entra la siguiente", async () => {
    fijarBiblioteca([cancion(1), cancion(2), cancion(3), ...rellenos()]);
    await empezar(hoy(23, 23, 7), [cf("23:23:07", 1), cf("23:27:04", 2), cf("23:31:00", 3)]);
    await hasta(23, 27, 7);
    contarEnvios();
    await recargar();
    await segundos(10);
    assert.deepEqual(envios, [], "nothing is sent again after the reload");
    await hasta(23, 31, 30);
    assert.deepEqual(aire(), [1, 2, 3]);
  });
});

describe("una fila puesta antes de la que suena sí suena", () => {
  // The row on air is song 1 at 10:00 (four minutes long); songs 2 and 3 follow at 10:04 and 10:08.
  const base = () => [cf("10:00:00", 1, { duracion: 240 }), cf("10:04:00", 2), cf("10:08:00", 3)];
  const cambios: [string, (f: ItemPauta[]) => ItemPauta[], number[]][] = [
    // "↑ Subir" on the next row swaps its time with the row on air.
    ["↑ Subir de la siguiente", (f) => [{ ...f[1], hora: "10:00:00" }, { ...f[0], hora: "10:04:00" }, f[2]], [1, 2, 3]],
    // A row added a few seconds before the row on air.
    ["una fila nueva unos segundos antes", (f) => [cf("09:59:55", 4), ...f], [1, 4, 2, 3]],
    // The row on air moved 4 min later, past the 10:04 row; and 20 min later, past both.
    ["la fila al aire corrida 4 min", (f) => [f[1], { ...f[0], hora: "10:04:30" }, f[2]], [1, 2, 3]],
    ["la fila al aire corrida 20 min", (f) => [f[1], f[2], { ...f[0], hora: "10:20:00" }], [1, 2, 3]],
  ];
  for (const [nombre, cambiar, esperado] of cambios)
    test(nombre, async () => {
      fijarBiblioteca([cancion(1, 240), cancion(2), cancion(3), cancion(4, 60), ...rellenos()]);
      const filas = base();
      await empezar(hoy(10, 0), filas);
      await segundos(20);
      fijarPauta(cambiar(filas).sort((a, b) => (a.hora < b.hora ? -1 : a.hora > b.hora ? 1 : a.id - b.id)));
      await segundos(2);
      // Nothing reads "Ya sonó" that the history does not hold.
      const e = estados();
      pauta.value.forEach((f, i) => {
        if (e[i] === "Ya sonó") assert.ok(historial.some((h) => h.fila_id === f.id), `${f.titulo} reads "Ya sonó" without a play`);
      });
      await hasta(10, 30, 0);
      assert.deepEqual(aire().filter((x) => !deRelleno(x)), esperado, `history ${aire().join(" ")}`);
    });

  test("↩ Deshacer de un jingle puesto en cola mientras suena: la canción siguiente suena después", async () => {
    fijarBiblioteca([cancion(1, 240), cancion(2), cancion(3), cancion(7, 10), ...rellenos()]);
    const filas = [cf("10:00:00", 1, { duracion: 240 }), cf("10:04:00", 2), cf("10:08:00", 3)];
    await empezar(hoy(10, 0), filas);
    const foto = pauta.peek();
    // The assistant put the jingle in the queue right after what sounds: the rest moved 10 s.
    const jingle = cf("10:03:57", 7, { duracion: 10, categoria: "Jingle" });
    fijarPauta([filas[0], jingle, { ...filas[1], hora: "10:04:07" }, { ...filas[2], hora: "10:08:07" }]);
    await hasta(10, 4, 2);
    assert.equal(motor.value.filaActual, jingle.id);
    // Undone while it airs: the snapshot holds the jingle after song 2 (its row goes back there).
    const plan = planRestaurar([...foto, cf("10:06:00", 7, { duracion: 10, categoria: "Jingle" })], pauta.peek(), jingle.id);
    const quitar = new Set(plan.cambios.eliminar);
    const horas = new Map(plan.cambios.horas.map((h) => [h.id, h.hora]));
    fijarPauta(
      pauta
        .peek()
        .filter((f) => !quitar.has(f.id))
        .map((f) => ({ ...f, hora: horas.get(f.id) ?? f.hora }))
        .sort((a, b) => (a.hora < b.hora ? -1 : a.hora > b.hora ? 1 : a.id - b.id)),
    );
    await hasta(10, 15, 0);
    assert.deepEqual(aire().filter((x) => !deRelleno(x)).slice(0, 4), [1, 7, 2, 3], `history ${aire().join(" ")}`);
  });
});

describe("copias de una canción en la hora", () => {
  test("la pauta enviada de nuevo corrida 25 min: la canción al aire no suena una tercera vez", async () => {
    fijarBiblioteca([cancion(1, 240), cancion(2, 600), cancion(3, 1500), ...rellenos()]);
    const filas = [cf("10:00:00", 1, { duracion: 240 }), cf("10:04:00", 2, { duracion: 600 }), cf("10:14:00", 3, { duracion: 1500 }), cf("10:39:00", 1, { duracion: 240 }), cf("10:43:00", 2)];
    await empezar(hoy(10, 0), filas);
    await hasta(10, 40, 0);
    assert.equal(motor.value.filaActual, filas[3].id);
    // Every row new and 25 min later (as a corrected log put on air, from a path that keeps no id):
    // the row on air is the copy paired with it in time order, the later one, not the nearest.
    fijarPauta(filas.map((f, i) => ({ ...f, id: 700 + i, hora: aHora(aSegundos(f.hora) + 25 * 60) })));
    await segundos(2);
    assert.equal(motor.value.filaActual, 703);
    await hasta(11, 30, 0);
    const unos = aire().filter((x) => x === 1).length;
    assert.equal(unos, 2, `song 1 airs twice, never a third time: ${aire().join(" ")}`);
  });
});

describe("en Manual, dos filas de una canción seguidas", () => {
  test("1, 2, 2, 3, 4 suenan una vez cada una", async () => {
    fijarBiblioteca([cancion(1, 60), cancion(2, 60), cancion(3, 60), cancion(4, 60)]);
    const filas = [cf("10:00:00", 1), cf("10:01:00", 2), cf("10:02:00", 2), cf("10:03:00", 3), cf("10:04:00", 4)];
    await empezar(hoy(10, 0), filas, "manual");
    tocarDesdeFila(pauta.peek(), filas[0]);
    await vaciar();
    await segundos(5 * 57 + 5);
    assert.deepEqual(aire().slice(0, 5), [1, 2, 2, 3, 4]);
    assert.deepEqual(
      historial.slice(0, 5).map((e) => e.fila_id),
      filas.map((f) => f.id),
      "each row's own airing",
    );
  });
});

describe("Modo 24/7: un Final Log guardado que no se puede leer", () => {
  // Yesterday's order holds song 11 at 00:05: it must not come due again today.
  const ayerEnModo247 = () =>
    p.responder("obtener_config_app", (a: Record<string, unknown>) => (a.clave === "log_auto" ? "1" : a.clave === "log_cargado_fecha" ? "2026-01-15" : null)).responder("guardar_config_app", null);
  let pararVigilancia: (() => void) | null = null;
  afterEach(() => {
    pararVigilancia?.();
    pararVigilancia = null;
  });
  const item = (hora: string, id: number) => ({ hora, titulo: `Canción ${id}`, artista: "A", categoria: "Música", tipo: "cancion", ruta: `/m/${id}.mp3`, cancion_id: id, duracion: 180, evento: false, modo: null });
  const casos: [string, () => void, string][] = [
    ["dañado", () => p.fallar("obtener_log_final", "El Final Log guardado de ese día está dañado y no se puede leer; genéralo de nuevo."), "no se podía leer"],
    ["guardado vacío", () => p.responder("obtener_log_final", { fecha: "2026-01-16", items: [], aprobado: false }), "estaba vacío"],
  ];
  for (const [nombre, guardado, porque] of casos)
    test(`${nombre}: el día se genera, se pone al aire y se dice por qué`, async () => {
      fijarBiblioteca([cancion(11, 180), cancion(12, 180), ...rellenos()]);
      ayerEnModo247();
      guardado();
      p.responder("generar_log_final", { fecha: "2026-01-16", items: [item("00:00:00", 12)], aprobado: false });
      p.responder("aplicar_pauta_generada", (a: Record<string, unknown>) => (a.items as ItemPauta[]).map((f, i) => ({ ...f, id: 800 + i })));
      await empezar(hoy(23, 59, 0), [cf("00:05:00", 11), cf("23:58:00", 12)]);
      pararVigilancia = empezarVigilancias(() => true, () => false);
      await hasta(0, 0, 5, 1);
      assert.equal(p.llamadasA("generar_log_final").length, 1, "the day is generated");
      assert.deepEqual(
        pauta.value.map((f) => [f.hora, f.cancion_id]),
        [["00:00:00", 12]],
      );
      assert.ok(aviso.value.includes(porque), aviso.value);
      await hasta(0, 10, 0, 1);
      assert.ok(!historial.some((e) => e.fecha === "2026-01-16" && e.cancion_id === 11), `yesterday's rows never come due: ${aire().join(" ")}`);
    });

  test("sin log que sirva y sin poder generarlo, la pauta de ayer no vuelve a sonar", async () => {
    fijarBiblioteca([cancion(11, 180), ...rellenos()]);
    ayerEnModo247();
    p.fallar("obtener_log_final", "dañado");
    p.fallar("generar_log_final", "sin reloj");
    await empezar(hoy(23, 59, 0), [cf("00:05:00", 11)]);
    pararVigilancia = empezarVigilancias(() => true, () => false);
    await hasta(0, 0, 5, 1);
    assert.ok(aviso.value.startsWith("⚠ No se pudo armar el día de hoy en Modo 24/7"), aviso.value);
    await hasta(0, 10, 0, 1);
    assert.ok(!historial.some((e) => e.fecha === "2026-01-16" && e.cancion_id === 11), `history ${aire().join(" ")}`);
    assert.ok(aire().some(deRelleno), "fills hold the air");
  });
});

import assert from "node:assert/strict";
import type { EstadoEnOrden } from "../../src/estado/orden_aire.ts";
import { beforeEach, describe, test } from "node:test";
import { aviso } from "../../src/estado/aviso.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import type { CambiosPauta } from "../../src/estado/edicion_pauta.ts";
import { fijarListas, fijarProgramadas, programadas, type ListaProgramada } from "../../src/estado/listas.ts";
import { fijarPauta, pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import {
  avanzarEntrada,
  estadoFila,
  filaDeFormulario,
  finProgramacion,
  FORMULARIO_VACIO,
  pasosDelDia,
  planEliminarTodo,
  posicionMenu,
  type Marcas,
} from "../../src/estado/pauta_filas.ts";
import { cargaDiaria, planProgramar, programarCanciones, reiniciarVigilancia, vigilarProgramadas, type OpcionesProgramar } from "../../src/operaciones/programar.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { aSegundos, aHora } from "../../src/base/tiempo.ts";
import { ventanaFilas } from "../../src/base/ventana_filas.ts";
import { fila } from "../fila_pauta.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

const cancion = (id: number, dur = 180, c: Partial<Cancion> = {}): Cancion => ({ id, ruta: `/m/${id}.mp3`, titulo: `C${id}`, artista: "A", duracion: dur, ...c });
/** A local moment of 15 Jan 2026. */
const local = (h: number, m: number, s = 0) => new Date(2026, 0, 15, h, m, s).getTime();

/** The program's running order, kept by the stand-in so batches apply as they would. */
function servidorPauta(p: PuenteSimulado, inicial: ItemPauta[]): { filas: ItemPauta[] } {
  const estado = { filas: inicial.map((f) => ({ ...f })) };
  const ordenar = () => estado.filas.sort((a, b) => (a.hora < b.hora ? -1 : a.hora > b.hora ? 1 : a.id - b.id));
  p.responder("obtener_pauta", () => estado.filas);
  p.responder("aplicar_cambios_pauta", (a: Record<string, unknown>) => {
    const c = a as unknown as CambiosPauta;
    estado.filas = estado.filas.filter((f) => !c.eliminar.includes(f.id));
    for (const h of c.horas) {
      const f = estado.filas.find((x) => x.id === h.id);
      if (f) f.hora = h.hora;
    }
    for (const t of c.transiciones ?? []) {
      const f = estado.filas.find((x) => x.id === t.id);
      if (f) f.modo_transicion = t.hora;
    }
    for (const n of c.nuevos) estado.filas.push(fila(n.hora, { ...n }));
    ordenar();
    return estado.filas.map((f) => ({ ...f }));
  });
  return estado;
}

const OP = (o: Partial<OpcionesProgramar> = {}): OpcionesProgramar => ({ modo: "meter", enPunto: false, salida: null, salidaEnPunto: true, ...o });

describe("estado de cada fila de la lista", () => {
  const filas = [fila("09:00:00"), fila("10:00:00"), fila("10:03:00"), fila("10:30:00"), fila("12:15:00")];
  const nada: Marcas = { alAire: null, siguiente: null, pausado: false, sonando: false, hastaSiguiente: 0 };
  const casos: [string, Marcas, EstadoEnOrden[], number, string[]][] = [
    [
      "sonando la 2.ª",
      { ...nada, alAire: filas[1].id, siguiente: filas[2].id, sonando: true, hastaSiguiente: 75 },
      ["emitida", "aire", "futura", "futura", "futura"],
      aSegundos("10:01:00"),
      ["Ya sonó", "Sonando ahora", "Entra en 1:15", "En 29 min", "En 2 h 14 min"],
    ],
    ["en pausa, sin sonar", { ...nada, alAire: filas[1].id, siguiente: filas[2].id, pausado: true }, ["emitida", "aire", "futura", "futura", "futura"], aSegundos("10:01:00"), ["Ya sonó", "En pausa", "Siguiente", "En 29 min", "En 2 h 14 min"]],
    // Nothing on air: what aired is past; a row whose time came but that is not on air waits.
    ["nada al aire", nada, ["emitida", "futura", "futura", "futura", "futura"], aSegundos("10:02:30"), ["Ya sonó", "En cola", "En 1 min", "En 27 min", "En 2 h 12 min"]],
    // Only the history says a row aired: one the air went past without it did not, and one put
    // before the row on air waits for its turn.
    [
      "una fila que el aire pasó sin sonar, otra puesta antes de la que suena",
      { ...nada, alAire: filas[3].id, siguiente: filas[2].id, sonando: true, hastaSiguiente: 30 },
      ["pasada", "emitida", "pendiente", "aire", "futura"],
      aSegundos("10:31:00"),
      ["No sonó", "Ya sonó", "Entra en 0:30", "Sonando ahora", "En 1 h 44 min"],
    ],
  ];
  for (const [nombre, marcas, orden, ahora, esperado] of casos)
    test(nombre, () =>
      assert.deepEqual(
        filas.map((f, i) => estadoFila(f, orden[i], aSegundos(f.hora), marcas, ahora)),
        esperado,
      ),
    );
});

describe("formulario de la fila", () => {
  const c = cancion(7, 200);
  const buscar = (id: number | null) => (id === 7 ? c : undefined);
  const casos: [string, Partial<typeof FORMULARIO_VACIO>, string][] = [
    ["sin hora", { titulo: "X" }, "Falta la hora o el título del bloque."],
    ["título en blanco", { hora: "10:00", titulo: "   " }, "Falta la hora o el título del bloque."],
    ["lista elegida sin canciones", { hora: "10:00", titulo: "L", tipo: "lista" }, 'Elige al menos una canción para la lista, o cambia a "por carpeta".'],
    ["lista por carpeta sin ruta", { hora: "10:00", titulo: "L", tipo: "lista", listaModo: "carpeta", carpeta: " " }, "Falta la ruta de la carpeta para la lista."],
  ];
  for (const [nombre, f, error] of casos)
    test(nombre, () => assert.deepEqual(filaDeFormulario({ ...FORMULARIO_VACIO, ...f }, buscar), { ok: false, error }));

  test("una canción: su ruta, id y duración; el artista vacío va como —", () => {
    const r = filaDeFormulario({ ...FORMULARIO_VACIO, hora: "10:00", titulo: " Hola ", cancionId: 7 }, buscar);
    assert.deepEqual(r, {
      ok: true,
      args: { hora: "10:00:00", titulo: "Hola", artista: "—", categoria: "Música", tipo: "cancion", ruta: "/m/7.mp3", cancionId: 7, duracion: 200, listaCarpeta: null, modoTransicion: "esperar_fin", listaCancionIds: [] },
    });
  });
  test("una lista elegida no lleva canción propia; editar manda el id", () => {
    const r = filaDeFormulario({ ...FORMULARIO_VACIO, id: 4, hora: "10:00:00", titulo: "L", tipo: "lista", cancionId: 7, listaIds: [7, 8] }, buscar);
    assert.ok(r.ok);
    assert.deepEqual([r.args.id, r.args.ruta, r.args.cancionId, r.args.duracion, r.args.listaCancionIds], [4, null, null, null, [7, 8]]);
  });
});

test("revisión del día: canciones sueltas y las de una lista una tras otra (180 s si no está en la biblioteca)", () => {
  const lib = new Map([[1, cancion(1, 100)], [2, cancion(2, 0.2)]]);
  const filas = [
    fila("08:00:00", { cancion_id: 1, titulo: "Sola" }),
    fila("09:00:00", { tipo: "lista", cancion_id: null, lista_cancion_ids: [1, 99, 2, 1] }),
    fila("10:00:00", { tipo: "lista", cancion_id: null, lista_carpeta: "/m", lista_cancion_ids: [] }),
    fila("11:00:00", { tipo: "manual", cancion_id: null }),
  ];
  const pasos = pasosDelDia(filas, (id) => lib.get(id));
  assert.deepEqual(
    pasos.map((p) => `${p.cancion_id}@${aHora(p.segundo)}`),
    ["1@08:00:00", "1@09:00:00", "99@09:01:40", "2@09:04:40", "1@09:04:41"],
  );
});

test("la hora que propone Agregar: el final de lo programado, y después de agregar, el final nuevo", () => {
  const filas = [fila("23:00:00", { duracion: 2400 })];
  assert.equal(finProgramacion(filas, aSegundos("10:00:00")), "23:40:00");
  assert.equal(finProgramacion([], aSegundos("10:00:00")), "10:00:00");
  assert.equal(finProgramacion([fila("23:59:00", { duracion: 600 })], 0), "23:59:59");
  assert.equal(avanzarEntrada("23:40:00", [cancion(1, 240), cancion(2, 240), cancion(3, 240)]), "23:52:00");
});

test("borrar toda la pauta es un solo lote con todas las filas", () => {
  const filas = [fila("08:00:00"), fila("09:00:00"), fila("10:00:00")];
  assert.deepEqual(planEliminarTodo(filas), { eliminar: filas.map((f) => f.id), horas: [], nuevos: [], transiciones: [] });
});

test("una lista larga dibuja solo las filas cerca de la vista; una corta, todas", () => {
  assert.deepEqual(ventanaFilas(100, 5000, 800, 44), { desde: 0, hasta: 100 });
  assert.deepEqual(ventanaFilas(500, 0, 880, 44), { desde: 0, hasta: 40 });
  assert.deepEqual(ventanaFilas(500, 44 * 200, 880, 44), { desde: 180, hasta: 240 });
  assert.deepEqual(ventanaFilas(500, 44 * 600, 880, 44), { desde: 480, hasta: 500 });
});

test("el menú de la canción no se sale de la ventana", () => {
  assert.deepEqual(posicionMenu(1200, 700, 1280, 800), { x: 990, y: 470 });
  assert.deepEqual(posicionMenu(2, 3, 1280, 800), { x: 8, y: 8 });
});

describe("programar canciones a una hora", () => {
  const diez = [cancion(1, 600), cancion(2, 600), cancion(3, 600)].map((c) => ({ cancion: c, categoria: "Música" }));
  const ahora = aSegundos("09:00:00");

  test("tabla de modos con y sin salida", () => {
    const filas = () => [fila("09:50:00", { duracion: 600 }), fila("10:00:00", { duracion: 600 }), fila("10:10:00"), fila("10:40:00"), fila("23:50:00")];
    type Caso = [string, Partial<OpcionesProgramar>, (f: ItemPauta[]) => Partial<CambiosPauta>, string];
    const casos: Caso[] = [
      [
        "meter sin salida: todo lo de después se corre 30 min; lo que pasa de medianoche se borra",
        { modo: "meter" },
        (f) => ({ eliminar: [f[4].id], horas: [{ id: f[1].id, hora: "10:30:00" }, { id: f[2].id, hora: "10:40:00" }, { id: f[3].id, hora: "11:10:00" }] }),
        "✅ Programado de 10:00 a 10:30: 3 canciones · 3 filas se corrieron para después · 1 fila pasaba de la medianoche y se quitó",
      ],
      [
        "reemplazar: una sola fila quitada se dice en singular",
        { modo: "reemplazar", salida: "10:05:00" },
        (f) => ({ eliminar: [f[1].id] }),
        "✅ Programado de 10:00 a 10:05: 1 canción · se quitó 1 fila de ese horario",
      ],
      [
        "reemplazar sin salida: se quita lo de 10:00 a 10:30 y la siguiente (a menos de 15 min) se pega",
        { modo: "reemplazar" },
        (f) => ({ eliminar: [f[1].id, f[2].id], horas: [{ id: f[3].id, hora: "10:30:00" }] }),
        "✅ Programado de 10:00 a 10:30: 3 canciones · se quitaron 2 filas de ese horario",
      ],
      [
        "limpiar con salida: la lista se repite hasta la salida",
        { modo: "limpiar", salida: "11:00:00" },
        (f) => ({ eliminar: f.map((x) => x.id), horas: [] }),
        "✅ Programado de 10:00 a 11:00: 6 canciones (la lista se repite 2 veces) · se borró la programación anterior · después de la salida no queda nada programado",
      ],
      [
        "en punto: la fila anterior corta",
        { modo: "meter", enPunto: true, salida: "10:20:00" },
        (f) => ({ transiciones: [{ id: f[0].id, hora: "corte" }] }),
        "✅ Programado de 10:00 a 10:20: 2 canciones · 3 filas se corrieron para después · 1 fila pasaba de la medianoche y se quitó · entra en punto",
      ],
    ];
    for (const [nombre, op, esperado, texto] of casos) {
      const f = filas();
      const plan = planProgramar(f, diez, "10:00:00", OP(op), ahora, null);
      assert.ok(plan && plan.ok, nombre);
      const e = esperado(f);
      for (const k of Object.keys(e) as (keyof CambiosPauta)[]) assert.deepEqual(plan.cambios[k], e[k], `${nombre}: ${k}`);
      assert.equal(plan.aviso, texto, nombre);
    }
  });

  test("la fila al aire no se toca; una entrada tarde empieza en 5 s; la medianoche corta", () => {
    const f = [fila("08:00:00"), fila("23:00:00")];
    const plan = planProgramar(f, diez, "08:30:00", OP({ modo: "limpiar" }), ahora, f[0].id);
    assert.ok(plan?.ok);
    assert.deepEqual(plan.cambios.eliminar, [f[1].id]);
    assert.equal(plan.cambios.nuevos[0].hora, "09:00:05");
    assert.match(plan.aviso, / · esa hora ya había pasado: empieza ahora/);
    const noche = planProgramar([], diez, "23:45:00", OP(), ahora, null);
    assert.ok(noche?.ok);
    assert.deepEqual(noche.cambios.nuevos.map((n) => n.hora), ["23:45:00", "23:55:00"]);
    assert.match(noche.aviso, /· lo que pasaba de la medianoche no se programó$/);
  });

  test("nunca más de 2000 filas", () => {
    const corta = [{ cancion: cancion(1, 1), categoria: "Jingle" }];
    const plan = planProgramar([], corta, "00:00:00", OP({ salida: "23:00:00" }), 0, null);
    assert.ok(plan?.ok);
    assert.equal(plan.cambios.nuevos.length, 2000);
  });

  test("salida 20 s después de la entrada: el aviso y ningún cambio", async () => {
    const p = new PuenteSimulado();
    usarTransporte(p);
    fijarReloj(new RelojFalso(local(9, 0)));
    servidorPauta(p, []);
    const r = await programarCanciones(diez, "10:00:00", { salida: "10:00:20" });
    assert.equal(r.ok, false);
    assert.equal(aviso.value, "⚠ La hora de salida tiene que ser después de la hora de entrada.");
    assert.deepEqual(p.llamadasA("aplicar_cambios_pauta"), []);
  });

  test("con salida en punto, la última fila nueva corta; el error se avisa y se devuelve", async () => {
    const p = new PuenteSimulado();
    usarTransporte(p);
    fijarReloj(new RelojFalso(local(9, 0)));
    const s = servidorPauta(p, []);
    fijarPauta([]);
    const r = await programarCanciones(diez, "10:00:00", { salida: "10:25:00", modo: "reemplazar" });
    assert.deepEqual(r, { ok: true, hechas: 3, pasadas: 0 });
    assert.deepEqual(s.filas.map((f) => `${f.hora} ${f.modo_transicion}`), ["10:00:00 esperar_fin", "10:10:00 esperar_fin", "10:20:00 corte"]);
    assert.equal(pauta.value.length, 3);
    p.fallar("aplicar_cambios_pauta", "disco lleno");
    const mal = await programarCanciones(diez, "11:00:00");
    assert.deepEqual(mal, { ok: false, error: "disco lleno" });
    assert.equal(aviso.value, "⚠ Error al agregar a la programación: disco lleno");
  });
});

describe("listas programadas", () => {
  let p: PuenteSimulado;
  let reloj: RelojFalso;
  const prog = (o: Partial<ListaProgramada> = {}): ListaProgramada => ({
    id: 1,
    lista_id: 5,
    lista_nombre: "Tarde",
    fecha: "2026-01-15",
    hora: "15:00:00",
    salida: null,
    modo: "reemplazar",
    en_punto: false,
    salida_en_punto: true,
    estado: "pendiente",
    nota: "",
    ...o,
  });
  const preparar = (inicio: number, ps: ListaProgramada[], items = [1, 2]) => {
    p = new PuenteSimulado();
    usarTransporte(p);
    reloj = new RelojFalso(inicio);
    fijarReloj(reloj);
    servidorPauta(p, []);
    fijarPauta([]);
    fijarBiblioteca([cancion(1, 300), cancion(2, 300)]);
    fijarListas([{ id: 5, nombre: "Tarde", items: items.map((id) => ({ cancion_id: id, categoria: "Música", auto: false })), formato: null }]);
    fijarProgramadas(ps);
    p.responder("marcar_lista_programada", (a: Record<string, unknown>) => programadas.peek().map((x) => (x.id === a.id ? { ...x, estado: a.estado, nota: a.nota } : x)));
    reiniciarVigilancia(inicio - 10000);
  };
  const pasar = async (hasta: number) => {
    while (reloj.ahora() < hasta) {
      reloj.avanzar(1000);
      await vigilarProgramadas(reloj.ahora(), true);
    }
  };

  test("una lista de 10 min a las 15:00 entra a las 14:58:30, una sola vez", async () => {
    preparar(local(14, 58, 0), [prog()]);
    await pasar(local(14, 58, 29));
    assert.deepEqual(p.llamadasA("aplicar_cambios_pauta"), []);
    await pasar(local(14, 58, 35));
    assert.equal(p.llamadasA("aplicar_cambios_pauta").length, 1);
    assert.deepEqual(p.llamadasA("marcar_lista_programada"), [{ id: 1, estado: "aplicada", nota: "" }]);
    assert.equal(aviso.value, '📅 Entró la lista "Tarde" programada para las 15:00.');
    assert.deepEqual(pauta.value.map((f) => f.hora), ["15:00:00", "15:05:00"]);
  });

  test("al abrir a las 15:11 (salida 15:10) y con la lista vacía: vencidas con su nota", async () => {
    preparar(local(15, 11, 0), [prog(), prog({ id: 2, hora: "16:00:00" })], []);
    await pasar(local(15, 11, 2));
    assert.deepEqual(p.llamadasA("marcar_lista_programada"), [
      { id: 1, estado: "vencida", nota: "la lista estaba vacía" },
      { id: 2, estado: "vencida", nota: "la lista estaba vacía" },
    ]);
    preparar(local(15, 11, 0), [prog(), prog({ id: 3, fecha: "2026-01-14", hora: "20:00:00" }), prog({ id: 4, fecha: "2026-01-16" })]);
    await pasar(local(15, 11, 2));
    assert.deepEqual(p.llamadasA("marcar_lista_programada"), [
      { id: 1, estado: "vencida", nota: "la hora pasó con ORQUIL cerrado" },
      { id: 3, estado: "vencida", nota: "la hora pasó con ORQUIL cerrado" },
    ]);
  });

  test("si la inserción falla, queda vencida con el error y no se anuncia como entrada", async () => {
    preparar(local(14, 59, 0), [prog()]);
    p.fallar("aplicar_cambios_pauta", "la base está ocupada");
    await pasar(local(14, 59, 2));
    assert.deepEqual(p.llamadasA("marcar_lista_programada"), [{ id: 1, estado: "vencida", nota: "la base está ocupada" }]);
    assert.equal(aviso.value, "⚠ Error al agregar a la programación: la base está ocupada");
  });
});

describe("modo 24/7", () => {
  const item = (hora: string, o: Record<string, unknown> = {}) => ({ hora, titulo: hora, artista: "A", categoria: "Música", tipo: "cancion", ruta: `/m/${hora}.mp3`, cancion_id: 1, duracion: 200, ...o });
  const preparar = (config: Record<string, string | null>) => {
    const p = new PuenteSimulado();
    usarTransporte(p);
    fijarReloj(new RelojFalso(local(0, 0, 1)));
    fijarPauta([fila("08:00:00")]);
    p.responder("obtener_config_app", (a: Record<string, unknown>) => config[a.clave as string] ?? null);
    p.responder("guardar_config_app", () => null);
    p.responder("aplicar_pauta_generada", (a: Record<string, unknown>) => (a.items as ItemPauta[]).map((f, i) => ({ ...f, id: 100 + i })));
    return p;
  };

  test("sin Final Log guardado se genera desde la hora 0 y se pone al aire; un evento en corte corta a la fila anterior", async () => {
    const p = preparar({ log_auto: "1", log_cargado_fecha: "2026-01-14" });
    p.responder("obtener_log_final", null);
    p.responder("generar_log_final", { fecha: "2026-01-15", aprobado: false, items: [item("00:00:00"), item("00:03:20", { evento: true, modo: "corte" }), item("00:05:00")] });
    await cargaDiaria("2026-01-15");
    assert.deepEqual(p.llamadasA("generar_log_final").map((a) => [a.fecha, a.desdeHora]), [["2026-01-15", 0]]);
    const filas = p.llamadasA("aplicar_pauta_generada")[0].items as ItemPauta[];
    assert.deepEqual(filas.map((f) => [f.id, f.hora, f.modo_transicion]), [
      [-1, "00:00:00", "corte"],
      [-2, "00:03:20", "esperar_fin"],
      [-3, "00:05:00", "esperar_fin"],
    ]);
    assert.deepEqual(p.llamadasA("guardar_config_app"), [{ clave: "log_cargado_fecha", valor: "2026-01-15" }]);
    assert.equal(aviso.value, "📡 Se puso al aire el Final Log de hoy (3 elementos). ⚠ Todavía no estaba aprobado: revísalo en Programación → Final Log.");
  });

  test("sin Final Log guardado, empezado a las 09:30 se genera desde las 9: ningún spot en una hora que ya pasó", async () => {
    const p = preparar({ log_auto: "1", log_cargado_fecha: "2026-01-14" });
    fijarReloj(new RelojFalso(local(9, 30, 0)));
    p.responder("obtener_log_final", null);
    p.responder("generar_log_final", { fecha: "2026-01-15", aprobado: false, items: [item("09:00:00"), item("09:03:20")] });
    await cargaDiaria("2026-01-15");
    assert.deepEqual(p.llamadasA("generar_log_final").map((a) => [a.fecha, a.desdeHora]), [["2026-01-15", 9]]);
  });

  test("un log vacío no cambia nada; ya cargado hoy o apagado, ni se lee", async () => {
    const vacio = preparar({ log_auto: "1", log_cargado_fecha: "2026-01-14" });
    vacio.responder("obtener_log_final", { fecha: "2026-01-15", aprobado: true, items: [] });
    await cargaDiaria("2026-01-15");
    assert.deepEqual([vacio.llamadasA("aplicar_pauta_generada"), vacio.llamadasA("guardar_config_app")], [[], []]);
    for (const config of [{ log_auto: "1", log_cargado_fecha: "2026-01-15" }, { log_auto: "0", log_cargado_fecha: null }]) {
      const p = preparar(config);
      await cargaDiaria("2026-01-15");
      assert.deepEqual(p.llamadasA("obtener_log_final"), []);
    }
  });

  test("una carga de una fecha nueva anula la anterior que sigue esperando", async () => {
    const p = preparar({ log_auto: "1", log_cargado_fecha: "2026-01-14" });
    let soltar: (v: unknown) => void = () => {};
    p.responder("obtener_log_final", (a: Record<string, unknown>) =>
      a.fecha === "2026-01-15" ? new Promise((ok) => (soltar = ok)) : { fecha: a.fecha, aprobado: true, items: [item("00:00:00")] },
    );
    const vieja = cargaDiaria("2026-01-15");
    await vaciar();
    await cargaDiaria("2026-01-16");
    soltar({ fecha: "2026-01-15", aprobado: true, items: [item("00:00:00")] });
    await vieja;
    assert.deepEqual(p.llamadasA("guardar_config_app"), [{ clave: "log_cargado_fecha", valor: "2026-01-16" }]);
  });
});

beforeEach(() => {
  aviso.value = "";
});

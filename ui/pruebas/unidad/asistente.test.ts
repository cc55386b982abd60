import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, test } from "node:test";
import { fijarModo, modoAlAire } from "../../src/estado/al_aire.ts";
import { aviso } from "../../src/estado/aviso.ts";
import { fijarBiblioteca } from "../../src/estado/biblioteca.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import { controlador, miPagina } from "../../src/estado/control.ts";
import { documentoFunciones } from "../../src/estado/estado.ts";
import { leerDocumentoFunciones } from "../../src/estado/funciones.ts";
import { fijarPauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { miCola } from "../../src/estado/edicion_pauta.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj, relojReal } from "../../src/base/reloj.ts";
import { leerFecha, leerHora, leerIds } from "../../src/operaciones/asistente/argumentos.ts";
import {
  enviar,
  esperando,
  leerGuardada,
  MAX_RESULTADO,
  mensajes,
  NO_PERMITIDA,
  ocupado,
  olvidarConversacion,
  PARE,
  propuestas,
  puedeEnviar,
  responder,
  responderTodas,
  usarEjecutores,
  type Ejecutores,
  type Hecho,
} from "../../src/operaciones/asistente/bucle.ts";
import { avisoGasto, frasesDelMomento, leerGasto, lineaGasto } from "../../src/operaciones/asistente/contexto.ts";
import { deshacerEntrada, esDeOtroDia, OTRO_DIA, planRestaurar } from "../../src/operaciones/asistente/deshacer.ts";
import { ejecutarCambio, planQuitarFilas } from "../../src/operaciones/asistente/ejecutores.ts";
import { herramienta, herramientasDisponibles, HERRAMIENTAS, leerPermisos } from "../../src/operaciones/asistente/herramientas.ts";
import { buscarCanciones, verEstado, verProgramacion } from "../../src/operaciones/asistente/lectura.ts";
import { describir, type DatosPropuesta } from "../../src/operaciones/asistente/propuestas.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

const cancion = (id: number, c: Partial<Cancion> = {}): Cancion => ({
  id,
  ruta: `/m/${id}.mp3`,
  titulo: `Tema ${id}`,
  artista: "Artista",
  duracion: 180,
  categoria_clase: "musica",
  categoria: "Bachata",
  uso: "normal",
  ...c,
});
const fila = (id: number, hora: string, f: Partial<ItemPauta> = {}): ItemPauta => ({
  id,
  hora,
  titulo: `Fila ${id}`,
  artista: "X",
  categoria: "Música",
  tipo: "cancion",
  ruta: `/m/${id}.mp3`,
  cancion_id: id,
  duracion: 180,
  lista_carpeta: null,
  lista_cancion_ids: [],
  modo_transicion: "esperar_fin",
  ...f,
});

/**
 * A small stand-in of the running order on the bridge that applies each batch as the program does:
 * rows taken out, moved, and the new ones added (ids from 100) in time order. Reads its rows as they stand.
 */
function pautaQueAplica(p: PuenteSimulado, inicio: ItemPauta[]): () => ItemPauta[] {
  let filas = inicio;
  let siguienteId = 100;
  p.responder("obtener_pauta", () => filas).responder("aplicar_cambios_pauta", (a: Record<string, unknown>) => {
    const c = a as { eliminar: number[]; horas: { id: number; hora: string }[]; nuevos: { hora: string; cancion_id: number; duracion: number }[] };
    filas = filas.filter((f) => !c.eliminar.includes(f.id)).map((f) => ({ ...f, hora: c.horas.find((h) => h.id === f.id)?.hora ?? f.hora }));
    for (const n of c.nuevos) filas.push(fila(siguienteId++, n.hora, { cancion_id: n.cancion_id, duracion: n.duracion, titulo: `Tema ${n.cancion_id}` }));
    filas.sort((x, y) => x.hora.localeCompare(y.hora) || x.id - y.id);
    return filas;
  });
  return () => filas;
}

describe("el bucle del asistente", () => {
  let p: PuenteSimulado;
  let r: RelojFalso;
  let respuestas: unknown[];
  let hechos: string[];
  let ejecutar: (nombre: string) => Hecho;
  let ocupadoAlPedir: boolean[];

  // A fake table: one read tool, two changing tools, one of them off by permission.
  const tabla = (): Ejecutores => ({
    disponibles: () => HERRAMIENTAS.filter((h) => ["ver_estado", "quitar_de_programacion", "cambiar_modo"].includes(h.nombre)),
    leer: async (nombre, a) => (a.grande ? { x: "a".repeat(40000) } : { leido: nombre }),
    describir: async (nombre) => `describe ${nombre}`,
    ejecutar: async (nombre) => {
      hechos.push(nombre);
      return ejecutar(nombre);
    },
    contexto: () => "Lunes.",
    usuario: () => "Ana",
  });
  const llamada = (id: string, nombre: string, argumentos: unknown = {}) => ({ id, nombre, argumentos });
  const turnoIA = (...llamadas: unknown[]) => ({ texto: "", llamadas, tokens_entrada: 1, tokens_salida: 1, costo: 0, modelo: "m", proveedor: "otro" });
  const pedidos = () => p.llamadasA("ia_chat") as { mensajes: { rol: string; texto: string; resultadoDe: string }[] }[];
  const resultadoDe = (id: string) => mensajes.peek().find((m) => m.rol === "tool" && m.resultadoDe === id)?.texto;
  const pasar = async (ms: number) => {
    for (let t = 0; t < ms; t += 10) {
      r.avanzar(10);
      await vaciar();
    }
  };

  beforeEach(() => {
    olvidarConversacion();
    respuestas = [];
    hechos = [];
    ocupadoAlPedir = [];
    ejecutar = () => ({ ok: true, texto: "Hecho.", deshacer: { tipo: "modo", modo: "manual" } });
    r = new RelojFalso();
    fijarReloj(r);
    p = new PuenteSimulado()
      .responder("ia_chat", async () => {
        // Looked at while the request is in flight, not only when it leaves.
        await new Promise((ok) => setImmediate(ok));
        ocupadoAlPedir.push(ocupado.peek());
        return respuestas.shift() ?? turnoIA();
      })
      .responder("obtener_gasto_ia", {})
      .responder("guardar_config_app", null)
      .responder("anotar_ia_registro", 7);
    usarTransporte(p);
    usarEjecutores(tabla());
  });
  afterEach(() => {
    usarEjecutores(null);
    fijarReloj(relojReal);
  });

  test("un modelo que solo mira se detiene tras 9 pedidos con el aviso", async () => {
    for (let i = 0; i < 20; i++) respuestas.push(turnoIA(llamada(`l${i}`, "ver_estado")));
    assert.equal(enviar("¿qué suena?"), true);
    for (let i = 0; i < 3; i++) await vaciar();
    assert.equal(pedidos().length, 9);
    // "✦ Pensando…" stays on through the chained turns.
    assert.deepEqual(ocupadoAlPedir, Array(9).fill(true));
    assert.equal(ocupado.peek(), false);
    const ultimo = mensajes.peek().at(-1)!;
    assert.equal(ultimo.texto, PARE);
    assert.equal(ultimo.soloPantalla, true);
    // The stop notice is never sent: it is for the operator only.
    assert.equal(p.llamadasA("guardar_config_app").length, 1);
    assert.equal(puedeEnviar(), true);
  });

  test("herramientas desconocidas o no permitidas, y resultados largos cortados", async () => {
    respuestas.push(
      turnoIA(llamada("a", "borrar_todo"), llamada("b", "poner_pisadores"), llamada("c", "ver_estado", { grande: true })),
      { texto: "Listo.", llamadas: [] },
    );
    enviar("hola");
    await vaciar();
    assert.deepEqual(JSON.parse(resultadoDe("a")!), { error: NO_PERMITIDA });
    assert.deepEqual(JSON.parse(resultadoDe("b")!), { error: NO_PERMITIDA });
    assert.equal(resultadoDe("c")!.length, MAX_RESULTADO);
    // The results go back in the order of the calls, after the model's turn.
    const segundo = pedidos()[1].mensajes;
    assert.deepEqual(
      segundo.slice(-3).map((m) => m.resultadoDe),
      ["a", "b", "c"],
    );
    assert.equal(segundo.at(-4)!.rol, "assistant");
  });

  test("dos propuestas: la entrada sigue bloqueada hasta contestar las dos", async () => {
    respuestas.push(turnoIA(llamada("q", "quitar_de_programacion", { fila_ids: [1] }), llamada("m", "cambiar_modo", { modo: "manual" })), { texto: "Hecho todo.", llamadas: [] });
    enviar("arregla");
    await vaciar();
    assert.deepEqual(esperando.peek(), ["q", "m"]);
    assert.equal(propuestas.peek().get("q")!.descripcion, "describe quitar_de_programacion");
    assert.equal(enviar("otra cosa"), false);
    const una = responder("q", true);
    await vaciar();
    assert.equal(propuestas.peek().get("q")!.estado, "hecha");
    await pasar(150);
    await una;
    assert.equal(puedeEnviar(), false);
    assert.equal(pedidos().length, 1);
    await responder("m", false);
    await vaciar();
    assert.equal(pedidos().length, 2);
    assert.deepEqual(JSON.parse(resultadoDe("q")!), { hecho: true, resultado: "Hecho." });
    assert.deepEqual(JSON.parse(resultadoDe("m")!), { hecho: false, motivo: "El locutor dijo que no." });
    assert.equal(propuestas.peek().get("m")!.estado, "rechazada");
    assert.deepEqual(p.llamadasA("anotar_ia_registro"), [
      { usuario: "Ana", herramienta: "quitar_de_programacion", detalle: "describe quitar_de_programacion → Hecho.", deshacer: '{"tipo":"modo","modo":"manual"}' },
    ]);
    assert.equal(propuestas.peek().get("q")!.entradaId, 7);
    assert.equal(puedeEnviar(), true);
  });

  test("un ejecutor que falla contesta hecho:false y no anota nada", async () => {
    ejecutar = () => ({ ok: false, error: "Esas filas no existen o están sonando." });
    respuestas.push(turnoIA(llamada("q", "quitar_de_programacion", { fila_ids: [9] })), { texto: "No se pudo.", llamadas: [] });
    enviar("quita");
    await vaciar();
    const hecho = responder("q", true);
    await pasar(200);
    await hecho;
    assert.deepEqual(JSON.parse(resultadoDe("q")!), { hecho: false, error: "Esas filas no existen o están sonando." });
    assert.equal(propuestas.peek().get("q")!.estado, "error");
    assert.equal(p.llamadasA("anotar_ia_registro").length, 0);
  });

  test("'Hacer todo' contesta cada propuesta en orden, 60 ms aparte", async () => {
    respuestas.push(turnoIA(llamada("a", "cambiar_modo", { modo: "manual" }), llamada("b", "quitar_de_programacion", { fila_ids: [2] })), { texto: "Ok.", llamadas: [] });
    enviar("todo");
    await vaciar();
    const todo = responderTodas(true);
    await vaciar();
    assert.deepEqual(hechos, ["cambiar_modo"]);
    await pasar(150 + 50);
    assert.deepEqual(hechos, ["cambiar_modo"]);
    await pasar(20);
    assert.deepEqual(hechos, ["cambiar_modo", "quitar_de_programacion"]);
    await pasar(200);
    await todo;
    assert.equal(pedidos().length, 2);
  });

  test("un fallo del turno queda como aviso de pantalla y no se manda", async () => {
    p.fallar("ia_chat", "Se llegó al tope de gasto de hoy.");
    enviar("hola");
    await vaciar();
    assert.equal(mensajes.peek().at(-1)!.texto, "⚠ Se llegó al tope de gasto de hoy.");
    p.responder("ia_chat", { texto: "Hola.", llamadas: [] });
    enviar("otra vez");
    await vaciar();
    assert.deepEqual(
      pedidos().at(-1)!.mensajes.map((m) => m.texto),
      ["hola", "otra vez"],
    );
  });

  test("una conversación guardada de 75 mensajes se lee con sus últimos 60", () => {
    const guardada = Array.from({ length: 75 }, (_, i) => ({ rol: i % 2 ? "assistant" : "user", texto: `m${i}`, llamadas: [], resultadoDe: "", ts: i }));
    const leida = leerGuardada(JSON.stringify(guardada));
    assert.equal(leida.length, 60);
    assert.equal(leida[0].texto, "m15");
    assert.deepEqual(leerGuardada("{no es json"), []);
  });
});

describe("herramientas disponibles", () => {
  const casos: { caso: string; permisos: string | null; apagadas: string[]; esta: string[]; no: string[] }[] = [
    { caso: "por defecto, todas con sus funciones prendidas", permisos: null, apagadas: [], esta: ["ver_estado", "poner_en_cola", "crear_voz"], no: [] },
    { caso: "cambios apagados: solo las que miran", permisos: '{"cambios":false}', apagadas: [], esta: ["ver_listas", "buscar_canciones"], no: ["poner_en_cola", "crear_lista"] },
    { caso: "'cambios' que no es false exactamente sigue prendido", permisos: '{"cambios":0,"apagadas":"x"}', apagadas: [], esta: ["crear_lista"], no: [] },
    { caso: "una herramienta apagada por nombre", permisos: '{"apagadas":["crear_lista","ver_estado"]}', apagadas: [], esta: ["agregar_a_lista"], no: ["crear_lista", "ver_estado"] },
    { caso: "la función que necesita está apagada", permisos: null, apagadas: ["cola", "retransmision"], esta: ["quitar_de_programacion"], no: ["poner_en_cola", "retransmitir_ahora", "volver_a_la_musica"] },
  ];
  for (const c of casos)
    test(c.caso, () => {
      const nombres = herramientasDisponibles(leerPermisos(c.permisos), (id) => !c.apagadas.includes(id)).map((h) => h.nombre);
      for (const n of c.esta) assert.ok(nombres.includes(n), n);
      for (const n of c.no) assert.ok(!nombres.includes(n), n);
    });

  test("las 21 herramientas con sus esquemas", () => {
    assert.equal(new Set(HERRAMIENTAS.map((h) => h.nombre)).size, HERRAMIENTAS.length);
    assert.deepEqual(HERRAMIENTAS.filter((h) => !h.cambia).map((h) => h.nombre), ["ver_estado", "ver_programacion", "buscar_canciones", "ver_categorias", "ver_listas", "ver_retransmisiones"]);
    for (const h of HERRAMIENTAS) for (const r of h.parametros.required) assert.ok(r in h.parametros.properties, `${h.nombre}.${r}`);
    assert.deepEqual(herramienta("poner_en_cola")!.parametros.properties.cancion_ids, { type: "array", items: { type: "integer" } });
  });
});

describe("lectura de argumentos", () => {
  const horas: [unknown, string | null][] = [
    ["7:05", "07:05"],
    ["23:59:59", "23:59"],
    ["24:00", null],
    ["25:00", null],
    ["12:60", null],
    ["12:30:60", null],
    ["1230", null],
    [" 9:00 ", "09:00"],
    [930, null],
  ];
  for (const [v, esperado] of horas) test(`hora ${JSON.stringify(v)}`, () => assert.equal(leerHora(v), esperado));
  const fechas: [unknown, string | null][] = [
    ["2026-02-28", "2026-02-28"],
    ["2026-02-30", null],
    ["2026-2-3", null],
    ["hoy", null],
  ];
  for (const [v, esperado] of fechas) test(`fecha ${JSON.stringify(v)}`, () => assert.equal(leerFecha(v), esperado));
  test("ids: lista sin lo que no es número, o un número solo", () => {
    assert.deepEqual(leerIds([3, "4", null, 5.5, 6]), [3, 6]);
    assert.deepEqual(leerIds(8), [8]);
    assert.deepEqual(leerIds("8"), []);
  });
});

describe("herramientas que miran", () => {
  const filas = Array.from({ length: 500 }, (_, i) => fila(i + 1, `${String(Math.floor(i / 30)).padStart(2, "0")}:${String((i % 30) * 2).padStart(2, "0")}:00`));
  test("ver_programacion: 500 filas piden 500 y devuelve 80", () => {
    const r = verProgramacion({ cantidad: 500 }, filas, null, 0, []);
    assert.equal(r.total_hoy, 500);
    assert.equal(r.filas.length, 80);
  });
  const inicios: { caso: string; args: Record<string, unknown>; alAire: number | null; ahora: number; primera: number }[] = [
    { caso: "'25:00' no es hora: empieza en la fila al aire", args: { desde: "25:00" }, alAire: 40, ahora: 0, primera: 40 },
    { caso: "desde una hora válida", args: { desde: "02:10" }, alAire: 40, ahora: 0, primera: 66 },
    { caso: "sin fila al aire: la primera desde ahora", args: {}, alAire: null, ahora: 3 * 3600, primera: 91 },
    { caso: "una hora después de la última fila: desde la primera", args: { desde: "23:59" }, alAire: null, ahora: 0, primera: 1 },
  ];
  for (const c of inicios)
    test(c.caso, () => {
      const r = verProgramacion(c.args, filas, c.alAire, c.ahora, [c.primera]);
      assert.equal(r.filas[0].fila_id, c.primera);
      assert.equal(r.filas.length, 25);
      assert.equal(r.filas[0].en_mi_cola, true);
      assert.equal(r.filas[1].en_mi_cola, undefined);
    });
  test("ver_estado: lo que suena, lo que viene y las retransmisiones de hoy", () => {
    const conexion = { id: "c1", nombre: "Radio Uno", tipo: "internet" as const, url: "", dispositivo: "", volumen: 1, intro: "", outro: "" };
    const programa = (id: string, frecuencia: "semanal" | "una", dias: number[], inicio: string, fin: string) => ({
      id,
      nombre: id,
      conexionId: "c1",
      activo: true,
      frecuencia,
      fecha: "2020-01-01",
      dias,
      diaMes: 1,
      horarios: [{ inicio, fin }],
      arranque: "auto" as const,
      entrada: "esperar" as const,
      reintentar: true,
      fechaDesde: "",
      fechaHasta: "",
    });
    const r = verEstado({
      ahoraMs: new Date(2026, 0, 13, 9, 5).getTime(),
      fecha: "2026-01-13",
      modo: "automatico",
      relevo: null,
      sonando: { titulo: "Tema", artista: "Ana", restante: 61.6 },
      siguiente: { titulo: "Otro", artista: "Luis" },
      enMiCola: 2,
      relevos: {
        conexiones: [conexion],
        programas: [programa("p1", "semanal", [2], "18:00", "19:30"), programa("p2", "semanal", [3], "08:00", "09:00"), programa("p3", "una", [], "10:00", "11:00")],
        fundido: 2,
      },
    });
    assert.deepEqual(r, {
      fecha: "2026-01-13",
      hora: "09:05",
      modo: "automatico",
      sonando: { titulo: "Tema", artista: "Ana", cambia_en_seg: 62 },
      siguiente: { titulo: "Otro", artista: "Luis" },
      en_mi_cola: 2,
      retransmisiones_hoy: [{ emisora: "Radio Uno", entra: "18:00", sale: "19:30" }],
    });
  });

  test("buscar_canciones: 'cancion' encuentra 'Canción', por categoría y artista sin acentos", () => {
    const lista = [
      cancion(1, { titulo: "Mi Canción", artista: "José" }),
      cancion(2, { titulo: "Otra", artista: "Ana", categoria: "Adoración", genero: "Cristiana" } as Partial<Cancion>),
      cancion(3, { titulo: "Jingle", categoria_clase: "jingle", uso: "bloqueada", categoria: null }),
    ];
    assert.deepEqual(buscarCanciones({ texto: "cancion" }, lista).canciones.map((c) => c.cancion_id), [1]);
    assert.deepEqual(buscarCanciones({ categoria: "adoracion" }, lista).canciones, [
      { cancion_id: 2, titulo: "Otra", artista: "Ana", categoria: "Adoración", clase: "musica", duracion_seg: 180, genero: "Cristiana" },
    ]);
    assert.deepEqual(buscarCanciones({ artista: "jose" }, lista).canciones.map((c) => c.cancion_id), [1]);
    const todas = buscarCanciones({ limite: 2 }, lista);
    assert.equal(todas.encontradas, 3);
    assert.equal(todas.canciones.length, 2);
    assert.equal(buscarCanciones({ texto: "jingle" }, lista).canciones[0].uso, "bloqueada");
  });
});

describe("textos de las propuestas", () => {
  const biblio = new Map([1, 2, 3, 4, 5, 6, 7, 8].map((id) => [id, cancion(id, id === 2 ? { artista: "—" } : {})]));
  const datos: DatosPropuesta = {
    cancion: (id) => biblio.get(id),
    filas: [fila(10, "08:00:00", { titulo: "Noticias" }), fila(11, "08:05:00", { titulo: "Salsa" })],
    listas: [{ id: 4, nombre: "Mañana", items: [], formato: null }],
    relevos: { conexiones: [{ id: "c1", nombre: "Radio Uno", tipo: "internet", url: "", dispositivo: "", volumen: 1, intro: "", outro: "" }], programas: [], fundido: 2 },
    voces: [{ id: "es-DO-RamonaNeural", nombre: "Ramona" }],
    proveedorVoz: "talleresondia",
  };
  const casos: [string, Record<string, unknown>, string][] = [
    ["poner_en_cola", { cancion_ids: [1, 2, 99] }, '⏭ Poner después de la que suena: "Tema 1" — Artista, "Tema 2", canción #99 (no existe)'],
    ["poner_en_cola", { cancion_ids: [1, 2, 3, 4, 5, 6, 7, 8], modo: "final" }, '➕ Poner al final de mi cola: "Tema 1" — Artista, "Tema 2", "Tema 3" — Artista, "Tema 4" — Artista, "Tema 5" — Artista, "Tema 6" — Artista y 2 más'],
    ["agregar_a_programacion", { cancion_ids: [1], hora: "9:00", salida: "10:00", modo: "reemplazar" }, '📋 Meter en la programación de hoy desde las 09:00 hasta las 10:00 (quitando lo que había en ese horario): "Tema 1" — Artista'],
    ["quitar_de_programacion", { fila_ids: [10, 11] }, "🗑 Quitar de la programación: 08:00 Noticias, 08:05 Salsa"],
    ["quitar_de_programacion", { fila_ids: [77] }, "🗑 Quitar de la programación: (esas filas no existen)"],
    ["mover_en_programacion", { fila_id: 11, direccion: "arriba", veces: 3 }, '↕ Mover "Salsa" (08:05) hacia arriba 3 lugares'],
    ["mover_en_programacion", { fila_id: 5, direccion: "abajo" }, "↕ Mover la fila #5 hacia abajo"],
    ["crear_lista", { nombre: " Alegres ", cancion_ids: [1, 2, 3, 4, 5, 99] }, '🗂 Crear la lista "Alegres" con 5 canciones: "Tema 1" — Artista, "Tema 2", "Tema 3" — Artista, "Tema 4" — Artista y 2 más'],
    ["agregar_a_lista", { lista_id: 8, cancion_ids: [1] }, '🗂 Agregar a "lista #8": "Tema 1" — Artista'],
    ["programar_lista", { lista_id: 4, fecha: "2026-03-01", hora: "07:00", salida: "09:00" }, '📅 Programar "Mañana" el 2026-03-01 a las 07:00 hasta las 09:00'],
    [
      "programar_retransmision",
      { conexion_id: "c1", frecuencia: "semanal", dias: [1, 3], horarios: [{ entrada: "8:00", salida: "9:00" }, { entrada: "x", salida: "9" }], arranque: "aviso" },
      "🛰 Programar la retransmisión de Radio Uno: Semanal (Lun, Mié), 08:00–09:00, con aviso",
    ],
    ["programar_retransmision", { conexion_id: "zz", frecuencia: "mensual", dia_mes: 5, horarios: [{ entrada: "20:00", salida: "21:00" }] }, "🛰 Programar la retransmisión de una emisora que no existe: Mensual (día 5), 20:00–21:00, entra sola"],
    ["retransmitir_ahora", { conexion_id: "c1" }, "🛰 Poner al aire ahora a Radio Uno"],
    ["cambiar_modo", { modo: "automatico" }, "⚙ Poner ORQUIL en Automático"],
    ["cambiar_modo", { modo: "manual" }, "✋ Poner ORQUIL en Manual"],
    ["tocar_audio", { cancion_id: 3 }, '🎛 Tocar encima: "Tema 3" — Artista'],
    ["crear_voz", { texto: "Feliz cumpleaños", voz: "es-DO-RamonaNeural", destino: "cola" }, '🗣 Crear audio con la voz de Ramona y ponerlo en cola (16 letras, ≈US$0.000): "Feliz cumpleaños"'],
    ["crear_voz", { texto: "ñ".repeat(150), destino: "aire" }, `🗣 Crear audio con la voz de siempre y tocarlo al aire (150 letras, ≈US$0.002): "${"ñ".repeat(140)}…"`],
  ];
  for (const [nombre, args, esperado] of casos) test(`${nombre} ${JSON.stringify(args).slice(0, 60)}`, () => assert.equal(describir(nombre, args, datos), esperado));
});

describe("quitar filas y deshacer", () => {
  const filas = [fila(1, "10:00:00"), fila(2, "10:03:00", { duracion: 120.4 }), fila(3, "10:05:00"), fila(4, "10:08:00", { duracion: null }), fila(5, "10:11:00")];
  test("quitar corre lo que sigue por lo quitado antes de cada fila, nunca la fila al aire", () => {
    assert.deepEqual(planQuitarFilas(filas, [2, 4, 1, 99], 1), {
      eliminar: [2, 4],
      horas: [
        { id: 3, hora: "10:03:00" },
        { id: 5, hora: "10:09:00" },
      ],
      nuevos: [],
      transiciones: [],
    });
    assert.deepEqual(planQuitarFilas(filas, [1], 1).eliminar, []);
  });

  test("restaurar: borra lo nuevo (no lo que suena), devuelve horas y vuelve a crear lo quitado", () => {
    const foto = [fila(1, "10:00:00"), fila(2, "10:03:00"), fila(3, "10:05:00", { modo_transicion: "corte" }), fila(6, "10:20:00", { tipo: "manual", ruta: null, cancion_id: null })];
    const ahora = [fila(1, "10:00:00"), fila(3, "10:02:00"), fila(7, "10:04:00"), fila(8, "10:07:00")];
    const plan = planRestaurar(foto, ahora, 8);
    assert.deepEqual(plan.cambios.eliminar, [7]);
    assert.deepEqual(plan.cambios.horas, [
      { id: 1, hora: "10:00:00" },
      { id: 3, hora: "10:05:00" },
    ]);
    assert.deepEqual(plan.cambios.transiciones, [
      { id: 1, hora: "esperar_fin" },
      { id: 3, hora: "corte" },
    ]);
    assert.deepEqual(plan.cambios.nuevos, [{ hora: "10:03:00", titulo: "Fila 2", artista: "X", categoria: "Música", ruta: "/m/2.mp3", cancion_id: 2, duracion: 180 }]);
    assert.deepEqual(
      plan.crear.map((f) => f.id),
      [6],
    );
  });

  // The row on air was made after the snapshot (the assistant rebuilt the hour): the snapshot's
  // row of the same song or list within the hour is that airing, so it is not made again after it.
  test("restaurar: la fila al aire toma la hora de su misma emisión en la foto, que no vuelve a crearse", () => {
    const lista: Partial<ItemPauta> = { tipo: "lista", ruta: null, cancion_id: null, duracion: null, lista_cancion_ids: [4, 5] };
    const casos: [string, ItemPauta, ItemPauta][] = [
      ["canción", fila(2, "10:03:00"), fila(8, "10:40:00", { cancion_id: 2, ruta: "/m/2.mp3" })],
      ["lista", fila(2, "10:03:00", lista), fila(8, "09:50:00", lista)],
    ];
    for (const [nombre, suya, alAire] of casos) {
      const foto = [fila(1, "10:00:00"), suya, fila(3, "10:06:00")];
      const plan = planRestaurar(foto, [fila(1, "10:00:00"), alAire, fila(3, "10:46:00")], 8);
      assert.deepEqual(plan.cambios.horas.find((h) => h.id === 8), { id: 8, hora: "10:03:00" }, nombre);
      assert.deepEqual(plan.cambios.eliminar, [], nombre);
      assert.deepEqual([...plan.cambios.nuevos, ...plan.crear], [], nombre);
    }
    // Beyond the hour it is another airing, made again.
    const lejos = planRestaurar([fila(2, "10:03:00")], [fila(8, "11:03:01", { cancion_id: 2, ruta: "/m/2.mp3" })], 8);
    assert.equal(lejos.cambios.nuevos.length, 1);
  });

  const lunes = new Date(2026, 0, 12, 23, 0).getTime();
  const martes = new Date(2026, 0, 13, 9, 0).getTime();
  const casos: [string, unknown, number, boolean][] = [
    ["programación del lunes deshecha el martes", { tipo: "pauta", foto: [fila(1, "10:00:00")] }, lunes, true],
    ["programación del mismo día", { tipo: "pauta", foto: [fila(1, "10:00:00")] }, new Date(2026, 0, 13, 1, 0).getTime(), false],
    ["foto vacía", { tipo: "pauta", foto: [] }, lunes, false],
    ["un modo, cualquier día", { tipo: "modo", modo: "manual" }, lunes, false],
  ];
  for (const [caso, d, ts, otro] of casos) test(caso, () => assert.equal(esDeOtroDia(d as never, ts, martes), otro));
});

describe("contexto y gasto", () => {
  test("las frases del momento", () => {
    const t = frasesDelMomento({
      ahoraMs: new Date(2026, 0, 11, 7, 5).getTime(),
      modo: "automatico",
      relevo: null,
      sonando: { titulo: "Tema", artista: "Ana" },
      canciones: 12,
      filas: 40,
      operador: "Luis",
    });
    assert.equal(t, "Domingo 2026-01-11, 07:05. Modo Automático. Sonando: Tema — Ana. 12 canciones en Música, 40 filas en la programación de hoy. Está de turno: Luis.");
    assert.match(frasesDelMomento({ ahoraMs: 0, modo: "manual", relevo: "Radio Uno", sonando: null, canciones: 0, filas: 0, operador: null }), /Modo Manual\. Retransmitiendo Radio Uno\. 0 canciones/);
  });
  const casos: [string, Record<string, unknown>, string, string][] = [
    ["sin precios", { nombre_proveedor: "Otro", modelo: "", pedidos_hoy: 4, tope_dia: 1, hoy: 0 }, "Otro · sin modelo · 4 pedidos hoy", ""],
    [
      "cerca del tope del día",
      { nombre_proveedor: "A", modelo: "m", con_precio: true, hoy: 0.85, mes: 3, tope_dia: 1, tope_mes: 0, aviso: 80 },
      "A · m · hoy US$0.850",
      "⚠ Ya se gastó US$0.85 hoy de US$1.00 (mes: US$3.00). Al llegar al tope, la IA se detiene sola.",
    ],
    [
      "cerca del tope del mes",
      { nombre_proveedor: "A", modelo: "m", con_precio: true, hoy: 0.1, mes: 19, tope_dia: 0, tope_mes: 20, aviso: 90 },
      "A · m · hoy US$0.100",
      "⚠ Ya se gastó US$0.10 hoy (mes: US$19.00 de US$20.00). Al llegar al tope, la IA se detiene sola.",
    ],
  ];
  for (const [caso, g, linea, aviso] of casos)
    test(caso, () => {
      assert.equal(lineaGasto(leerGasto(g)!), linea);
      assert.equal(avisoGasto(leerGasto(g)!), aviso);
    });
});

describe("ejecutores de la página", () => {
  let p: PuenteSimulado;
  beforeEach(() => {
    fijarReloj(new RelojFalso(new Date(2026, 0, 13, 9, 0).getTime()));
    p = new PuenteSimulado()
      .responder("obtener_pauta", [fila(1, "10:00:00"), fila(2, "10:03:00")])
      .responder("intercambiar_hora_pauta", [fila(2, "10:00:00"), fila(1, "10:03:00")])
      .responder("marcar_ia_deshecho", null)
      .responder("obtener_ia_registro", []);
    usarTransporte(p);
    fijarBiblioteca([cancion(1, { categoria_clase: "jingle" }), cancion(2)]);
    documentoFunciones.value = leerDocumentoFunciones(null);
    controlador.value = { paginaId: miPagina, etiqueta: null };
    fijarModo("manual");
  });
  afterEach(() => {
    fijarReloj(relojReal);
    controlador.value = { paginaId: null, etiqueta: null };
  });
  const permitido = leerPermisos(null);

  test("lo que actúa al aire solo corre en la pantalla que maneja la emisora", async () => {
    controlador.value = { paginaId: "otra", etiqueta: "la ventana de ORQUIL" };
    const fuera = await ejecutarCambio("cambiar_modo", { modo: "automatico" }, permitido);
    assert.equal(fuera.ok, false);
    assert.match((fuera as { error: string }).error, /la ventana de ORQUIL.*Tomar el control/);
    assert.equal(modoAlAire.peek(), "manual");
    controlador.value = { paginaId: miPagina, etiqueta: null };
    assert.deepEqual(await ejecutarCambio("cambiar_modo", { modo: "automatico" }, permitido), { ok: true, texto: "Modo automatico.", deshacer: { tipo: "modo", modo: "manual" } });
    assert.equal(modoAlAire.peek(), "automatico");
    fijarModo("manual");
  });

  test("una función apagada contesta su razón; sin permiso de cambios, no permitida", async () => {
    documentoFunciones.value = leerDocumentoFunciones('{"apagadas":["cola"]}');
    assert.deepEqual(await ejecutarCambio("poner_en_cola", { cancion_ids: [2] }, permitido), { ok: false, error: "Apagada en Configuración → Funciones" });
    assert.deepEqual(await ejecutarCambio("crear_lista", { nombre: "x", cancion_ids: [2] }, leerPermisos('{"cambios":false}')), { ok: false, error: "Esa acción no está permitida ahora." });
  });

  test("sin pisadores configurados, ponerlos contesta el aviso como fallo", async () => {
    assert.deepEqual(await ejecutarCambio("poner_pisadores", {}, permitido), { ok: false, error: "Primero agrega tus pisadores en 🎙 Pisadores." });
    assert.equal(p.llamadasA("aplicar_cambios_pauta").length, 0);
  });

  test("agregar a la programación: a esa hora, cada canción con su clase; sin hora válida no se toca nada", async () => {
    p.responder("aplicar_cambios_pauta", [fila(1, "10:00:00"), fila(2, "10:03:00"), fila(3, "11:00:00", { cancion_id: 1 })]);
    assert.deepEqual(await ejecutarCambio("agregar_a_programacion", { cancion_ids: [1, 77], hora: "25:00" }, permitido), {
      ok: false,
      error: "Falta la hora (HH:MM) o las canciones no existen.",
    });
    const r = await ejecutarCambio("agregar_a_programacion", { cancion_ids: [1, 77], hora: "11:00" }, permitido);
    assert.deepEqual(r, { ok: true, texto: "Programada 1 canción desde las 11:00.", deshacer: { tipo: "pauta", foto: [fila(1, "10:00:00"), fila(2, "10:03:00")] } });
    const [lote] = p.llamadasA("aplicar_cambios_pauta") as { nuevos: { hora: string; cancion_id: number; categoria: string }[] }[];
    assert.deepEqual(
      lote.nuevos.map((n) => [n.hora, n.cancion_id, n.categoria]),
      [["11:00:00", 1, "Jingle"]],
    );
  });

  test("agregar a la programación dice cuántas filas pasaban de la medianoche y se quitaron", async () => {
    const filas = [fila(1, "10:00:00"), fila(2, "23:59:00")];
    fijarPauta(filas);
    p.responder("obtener_pauta", filas).responder("aplicar_cambios_pauta", [fila(1, "10:00:00"), fila(3, "23:58:00", { cancion_id: 2 })]);
    const r = await ejecutarCambio("agregar_a_programacion", { cancion_ids: [2], hora: "23:58" }, permitido);
    assert.equal(r.ok && r.texto, "Programada 1 canción desde las 23:58. 1 fila pasaba de la medianoche y se quitó.");
    const [lote] = p.llamadasA("aplicar_cambios_pauta") as { eliminar: number[] }[];
    assert.deepEqual(lote.eliminar, [2]);
  });

  test("poner en cola: después de la que suena en el orden dado, y al final de mi cola también en orden", async () => {
    const filas = pautaQueAplica(p, [fila(1, "08:58:00", { duracion: 180 }), fila(2, "09:01:00", { duracion: 180 })]);
    fijarBiblioteca([cancion(1), cancion(2), cancion(3), cancion(4)]);
    fijarPauta(filas());
    miCola.value = [];
    const titulos = () => filas().map((f) => f.titulo);
    assert.deepEqual(await ejecutarCambio("poner_en_cola", { cancion_ids: [1, 2], modo: "siguiente" }, permitido), {
      ok: true,
      texto: "Puestas en cola: 2.",
      deshacer: { tipo: "pauta", foto: [fila(1, "08:58:00"), fila(2, "09:01:00")] },
    });
    assert.deepEqual(titulos(), ["Fila 1", "Tema 1", "Tema 2", "Fila 2"]);
    await ejecutarCambio("poner_en_cola", { cancion_ids: [3, 4], modo: "final" }, permitido);
    assert.deepEqual(titulos(), ["Fila 1", "Tema 1", "Tema 2", "Tema 3", "Tema 4", "Fila 2"]);
    assert.equal(miCola.peek().length, 4);
  });

  test("poner en cola dice cuántas filas pasaban de la medianoche y se quitaron", async () => {
    fijarReloj(new RelojFalso(new Date(2026, 0, 15, 23, 50, 0).getTime()));
    // Row 1 sounds (23:49 to 23:52); every queued song is 180 s long.
    const casos: [string, ItemPauta[], number[], string, number[]][] = [
      ["nada pasa de la medianoche", [fila(1, "23:49:00", { duracion: 180 }), fila(2, "23:52:00", { duracion: 60 })], [1], "Puestas en cola: 1.", [1, 2]],
      ["una fila", [fila(1, "23:49:00", { duracion: 180 }), fila(2, "23:52:00", { duracion: 180 }), fila(3, "23:58:00", { duracion: 60 })], [1], "Puestas en cola: 1. 1 fila pasaba de la medianoche y se quitó.", [1, 2]],
      ["dos filas", [fila(1, "23:49:00", { duracion: 180 }), fila(2, "23:52:00", { duracion: 180 }), fila(3, "23:58:00"), fila(4, "23:59:00")], [1, 2], "Puestas en cola: 2. 2 filas pasaban de la medianoche y se quitaron.", [1, 2]],
    ];
    try {
      for (const [que, inicio, ids, texto, quedan] of casos) {
        const filas = pautaQueAplica(p, inicio);
        fijarBiblioteca([cancion(1), cancion(2)]);
        fijarPauta(filas());
        miCola.value = [];
        const r = await ejecutarCambio("poner_en_cola", { cancion_ids: ids, modo: "siguiente" }, permitido);
        assert.equal(r.ok && r.texto, texto, que);
        assert.deepEqual(
          filas().map((f) => f.id).filter((id) => id < 100),
          quedan,
          que,
        );
      }
    } finally {
      fijarReloj(relojReal);
    }
  });

  test("mover una fila que no existe no se da por hecho", async () => {
    assert.deepEqual(await ejecutarCambio("mover_en_programacion", { fila_id: 9, direccion: "abajo" }, permitido), { ok: false, error: "Esa fila no existe." });
    assert.deepEqual(await ejecutarCambio("mover_en_programacion", { fila_id: 1, direccion: "arriba" }, permitido), { ok: false, error: "Esa fila ya no puede ir más arriba." });
    const r = await ejecutarCambio("mover_en_programacion", { fila_id: 1, direccion: "abajo", veces: 5 }, permitido);
    assert.equal(r.ok, true);
    assert.deepEqual(p.llamadasA("intercambiar_hora_pauta"), [{ idA: 1, idB: 2 }]);
  });

  test("crear una lista toma la nueva de ese nombre y guarda sus canciones con su clase", async () => {
    p.responder("crear_lista_reproduccion", [
      { id: 3, nombre: "Alegres", items: [], formato: null },
      { id: 8, nombre: "Alegres", items: [], formato: null },
    ]).responder("guardar_items_lista_reproduccion", []);
    const r = await ejecutarCambio("crear_lista", { nombre: "  Alegres ", cancion_ids: [1, 99, 2] }, permitido);
    assert.deepEqual(r, { ok: true, texto: 'Lista "Alegres" creada (lista_id 8) con 2 canciones.', deshacer: { tipo: "lista_borrar", id: 8 } });
    assert.deepEqual(p.llamadasA("guardar_items_lista_reproduccion"), [
      {
        id: 8,
        items: [
          { cancion_id: 1, categoria: "Jingle" },
          { cancion_id: 2, categoria: "Música" },
        ],
      },
    ]);
  });

  test("deshacer un cambio de la programación de ayer avisa y no marca nada", async () => {
    const ayer = new Date(2026, 0, 12, 22, 0).getTime();
    const e = { id: 4, ts_ms: ayer, usuario: "Admin", herramienta: "quitar_de_programacion", detalle: "", deshacer: JSON.stringify({ tipo: "pauta", foto: [fila(1, "10:00:00")] }), deshecho: false };
    assert.equal(await deshacerEntrada(e), false);
    assert.equal(aviso.peek(), `⚠ No se pudo deshacer: ${OTRO_DIA}`);
    assert.equal(p.llamadasA("marcar_ia_deshecho").length, 0);
    assert.equal(await deshacerEntrada({ ...e, deshacer: JSON.stringify({ tipo: "modo", modo: "automatico" }) }), true);
    assert.equal(modoAlAire.peek(), "automatico");
    assert.deepEqual(p.llamadasA("marcar_ia_deshecho"), [{ id: 4 }]);
    assert.equal(aviso.peek(), "↩ Deshecho.");
    assert.equal(await deshacerEntrada({ ...e, deshacer: '{"tipo":"otra"}' }), false);
    assert.equal(aviso.peek(), "⚠ No se pudo deshacer: Esto no se puede deshacer.");
    fijarModo("manual");
  });
});

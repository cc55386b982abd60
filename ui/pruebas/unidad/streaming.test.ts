import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { controlador, miPagina } from "../../src/estado/control.ts";
import { paginaAjustes, pantalla } from "../../src/estado/estado.ts";
import { cuentaDeServicio, conectarServicio, entrarPanel, errorPanel, sesionPanel } from "../../src/operaciones/panel_streaming.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import {
  CLAVE_PICO,
  conectarTodas,
  cuentaLista,
  cuentas,
  doblePulsarMundo,
  empezarStreaming,
  estados,
  leerCuentas,
  limpiarServidor,
  olvidarStreaming,
  oyentesAhora,
  pico,
  picoDeHoy,
  pulsarMundo,
  recibirEstado,
  saludEnvio,
  textoEstadoStreaming,
  type Cuenta,
  type Metricas,
} from "../../src/operaciones/streaming.ts";
import { duracionTexto, estadisticas } from "../../src/estado/historial_streaming.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

let p: PuenteSimulado;
let r: RelojFalso;
const guardado = new Map<string, string>();
globalThis.localStorage = {
  getItem: (k: string) => guardado.get(k) ?? null,
  setItem: (k: string, v: string) => void guardado.set(k, v),
  removeItem: (k: string) => void guardado.delete(k),
} as Storage;

beforeEach(() => {
  olvidarStreaming();
  p = new PuenteSimulado();
  usarTransporte(p);
  r = new RelojFalso(new Date(2026, 0, 15, 10, 0, 0).getTime());
  fijarReloj(r);
  cuentas.value = [];
  estados.value = {};
  pico.value = null;
  guardado.clear();
  sesionPanel.value = null;
  controlador.value = { paginaId: miPagina, etiqueta: null };
  p.responder("obtener_config_app", null).responder("guardar_config_app", null);
});

const cuenta = (id: string, c: Partial<Cuenta> = {}): Cuenta => ({ ...leerCuentas(JSON.stringify([{ id }]))[0], servidor: "127.0.0.1", clave: "x", ...c });
const metricas = (m: Partial<Metricas>): Metricas => ({
  kbps_real: 128,
  latencia_ms: 20,
  envio_ms: 5,
  cola_ms: 500,
  cortes_audio: 0,
  reconexiones: 0,
  sesion_seg: 60,
  envio_lento: false,
  ...m,
});

describe("cuentas guardadas", () => {
  test("un objeto suelto sin id es una cuenta migrada con los valores por defecto", () => {
    const [c] = leerCuentas(JSON.stringify({ servidor: "radio.ejemplo", clave: "k", conMundo: false, puerto: "9000" }));
    assert.equal(c.id, "s-migrada-0");
    assert.equal(c.servidor, "radio.ejemplo");
    assert.equal(c.puerto, 8000, "a mistyped port takes the default");
    assert.equal(c.conMundo, false);
    assert.equal(c.montaje, "/stream");
  });
  test("una lista guarda sus ids y numera las que no traen", () => {
    assert.deepEqual(
      leerCuentas(JSON.stringify([{ id: "a" }, {}, "basura"])).map((c) => c.id),
      ["a", "s-migrada-1"],
    );
  });
  test("un documento roto no deja la contraseña en la consola", () => {
    const lineas: string[] = [];
    const antes = console.warn;
    console.warn = (...a: unknown[]) => void lineas.push(a.map(String).join(" "));
    try {
      assert.deepEqual(leerCuentas('[{"servidor":"s","clave":"secreto-99"'), []);
    } finally {
      console.warn = antes;
    }
    assert.equal(lineas.length, 1);
    assert.ok(!lineas[0].includes("secreto-99"));
  });
  const listas: [string, Partial<Cuenta>, boolean][] = [
    ["servidor y clave", {}, true],
    ["servidor de puros espacios", { servidor: "   " }, false],
    ["sin clave", { clave: "" }, false],
  ];
  for (const [nombre, c, esperado] of listas) test(`configurada: ${nombre}`, () => assert.equal(cuentaLista(cuenta("a", c)), esperado));
});

describe("editor y diagnóstico", () => {
  const servidores: [string, { servidor: string; puerto?: number }][] = [
    ["https://radio.ejemplo.com/stream/abc", { servidor: "radio.ejemplo.com" }],
    ["  10.0.0.5 ", { servidor: "10.0.0.5" }],
    // The port pasted with the address goes to "Puerto"; the host stays.
    ["http://127.0.0.1:8000/admin", { servidor: "127.0.0.1", puerto: 8000 }],
    ["HTTP://Radio.do:8000/", { servidor: "Radio.do", puerto: 8000 }],
    ["radio.do:8443", { servidor: "radio.do", puerto: 8443 }],
    ["http://source:clave@radio.do:8010/live", { servidor: "radio.do", puerto: 8010 }],
    ["[2001:db8::1]:8000", { servidor: "[2001:db8::1]", puerto: 8000 }],
    ["2001:db8::1", { servidor: "2001:db8::1" }],
    // Not a port: kept as typed, for the operator to see and fix.
    ["radio.do:99999", { servidor: "radio.do:99999" }],
  ];
  for (const [t, v] of servidores) test(`servidor ${JSON.stringify(t)} → ${JSON.stringify(v)}`, () => assert.deepEqual(limpiarServidor(t), v));
  test("las cifras de las últimas 24 horas salen del historial y de la conexión de ahora", () => {
    const ahora = 1_000_000;
    const h = [
      { fecha: ahora - 100, tipo: "caida", mensaje: "", duracion_seg: 3600 },
      { fecha: ahora - 200, tipo: "conectado", mensaje: "", duracion_seg: 0 },
      { fecha: ahora - 5000, tipo: "detenido", mensaje: "", duracion_seg: 600 },
      { fecha: ahora - 90000, tipo: "caida", mensaje: "", duracion_seg: 99999 },
    ];
    assert.deepEqual(estadisticas(h, ahora, 86400, 120), { alAire: 4320, caidas: 1, conexiones: 1, masLarga: 3600, promedioEntreCaidas: 4320, ultimaCaida: ahora - 100 });
    assert.deepEqual([duracionTexto(7500), duracionTexto(250), duracionTexto(9)], ["2h 5m", "4m 10s", "9s"]);
  });
});

describe("salud del envío", () => {
  const casos: [string, Parameters<typeof saludEnvio>[0], number, number, string, string[]][] = [
    ["90 de 128 kbps a los 20 s", { estado: "conectado", mensaje: "", metricas: metricas({ kbps_real: 90, sesion_seg: 20 }) }, 128, 55, "Regular", ["Tu internet no alcanza para esta calidad"]],
    ["lo mismo en el calentamiento", { estado: "conectado", mensaje: "", metricas: metricas({ kbps_real: 90, sesion_seg: 5 }) }, 128, 100, "Excelente", []],
    ["error con 401", { estado: "error", mensaje: "El servidor respondió 401", metricas: null }, 128, 10, "Mala", ["El servidor no acepta la contraseña"]],
    ["error de conexión", { estado: "error", mensaje: "No se pudo conectar con el servidor", metricas: null }, 128, 10, "Mala", ["No se llega al servidor"]],
    [
      "envío justo, latencia 300, 5 cortes y 4 reconexiones",
      { estado: "conectado", mensaje: "", metricas: metricas({ envio_lento: true, envio_ms: 180, latencia_ms: 300, cortes_audio: 5, reconexiones: 4 }) },
      128,
      10,
      "Mala",
      ["El envío va justo", "El servidor responde lento", "El audio llegó cortado desde la tarjeta de sonido", "La transmisión se ha reconectado"],
    ],
    ["latencia 130", { estado: "conectado", mensaje: "", metricas: metricas({ latencia_ms: 130 }) }, 128, 95, "Excelente", ["Respuesta del servidor aceptable"]],
    ["desconectado", { estado: "desconectado", mensaje: "", metricas: null }, 128, 100, "Sin transmitir", []],
  ];
  for (const [nombre, e, b, puntaje, nivel, titulos] of casos)
    test(nombre, () => {
      const s = saludEnvio(e, b);
      assert.deepEqual([s.puntaje, s.nivel, s.problemas.map((x) => x.titulo)], [puntaje, nivel, titulos]);
    });
  test("el consejo de calidad baja a 96 desde 128 y a 64 desde 96", () => {
    const de = (b: number, k: number) => saludEnvio({ estado: "conectado", mensaje: "", metricas: metricas({ kbps_real: k }) }, b).problemas[0];
    assert.match(de(128, 90).consejo, /a 96 kbps en "Editar"/);
    assert.match(de(96, 50).consejo, /a 64 kbps/);
    assert.equal(de(128, 90).detalle, "Se están enviando 90 kbps de los 128 kbps que hacen falta.");
  });
});

describe("botón del mundito", () => {
  test("un doble clic solo abre la configuración: el clic pendiente se cancela", () => {
    cuentas.value = [cuenta("a")];
    p.responder("iniciar_streaming", null);
    pantalla.value = "dashboard";
    pulsarMundo();
    pulsarMundo();
    r.avanzar(100);
    doblePulsarMundo();
    r.avanzar(1000);
    assert.deepEqual(p.llamadasA("iniciar_streaming"), []);
    assert.deepEqual([pantalla.value, paginaAjustes.value], ["ajustes", "streaming"]);
  });
  test("un clic conecta a los 260 ms; con algo activo, desconecta", async () => {
    cuentas.value = [cuenta("a"), cuenta("b", { conMundo: false })];
    p.responder("iniciar_streaming", null).responder("detener_streaming", null);
    pulsarMundo();
    r.avanzar(259);
    assert.equal(p.llamadasA("iniciar_streaming").length, 0);
    r.avanzar(1);
    await vaciar();
    assert.deepEqual(p.llamadasA("iniciar_streaming").map((a) => a.id), ["a"]);
    assert.equal(estados.value.a.estado, "conectando");
    pulsarMundo();
    r.avanzar(260);
    await vaciar();
    assert.deepEqual(p.llamadasA("detener_streaming"), [{ id: "a" }]);
    assert.equal(estados.value.a.estado, "desconectado");
  });
  test("un servidor en blanco no está configurado: el clic abre la configuración", async () => {
    cuentas.value = [cuenta("a", { servidor: "  " })];
    pantalla.value = "dashboard";
    pulsarMundo();
    r.avanzar(260);
    await vaciar();
    assert.equal(p.llamadasA("iniciar_streaming").length, 0);
    assert.equal(paginaAjustes.value, "streaming");
  });
  test("un arranque rechazado deja la cuenta en error con el texto del programa", async () => {
    cuentas.value = [cuenta("a")];
    p.fallar("iniciar_streaming", "La configuración de Streaming no puede llevar saltos de línea (montaje)");
    await conectarTodas();
    assert.deepEqual([estados.value.a.estado, estados.value.a.mensaje], ["error", "La configuración de Streaming no puede llevar saltos de línea (montaje)"]);
  });
});

describe("línea de streaming del Estado del Sistema", () => {
  test("sigue el estado de las cuentas con los textos de Inicio", () => {
    const est = (e: string) => ({ estado: e, mensaje: "", bytes: 0, metricas: null, desde: null }) as never;
    const casos: [string, Cuenta[], Record<string, string>, string][] = [
      ["sin cuentas", [], {}, "Apagado"],
      ["una cuenta apagada", [cuenta("a")], {}, "Apagado"],
      ["una en línea", [cuenta("a")], { a: "conectado" }, "OK"],
      ["dos de tres en línea", [cuenta("a"), cuenta("b"), cuenta("c")], { a: "conectado", b: "conectado" }, "2 de 3 OK"],
      ["una conectando", [cuenta("a"), cuenta("b")], { a: "conectado", b: "conectando" }, "Conectando..."],
      ["una con error", [cuenta("a"), cuenta("b")], { a: "conectado", b: "error" }, "Con error"],
    ];
    for (const [que, lista, estadosDe, texto] of casos) {
      const mapa = Object.fromEntries(Object.entries(estadosDe).map(([k, v]) => [k, est(v)]));
      assert.equal(textoEstadoStreaming(lista, mapa), texto, que);
    }
  });
});

describe("oyentes y títulos", () => {
  const conectar = (...ids: string[]) => ids.forEach((id) => recibirEstado({ id, estado: "conectado", mensaje: "", bytes: 0, metricas: null }));

  test("12 más uno que no informa dan 12; el pico de ayer (50) cede a los 8 de hoy", async () => {
    guardado.set(CLAVE_PICO, JSON.stringify({ dia: "2026-01-14", valor: 50 }));
    p.responder("obtener_config_app", (a: { clave: string }) => (a.clave === "streaming_config" ? JSON.stringify([cuenta("a"), cuenta("b")]) : null));
    const respuestas: Record<string, unknown> = { a: { oyentes: 12, pico: 30, metodo: "icecast" }, b: { oyentes: null, pico: null, metodo: null } };
    p.responder("obtener_oyentes", (a: { config: Cuenta }) => respuestas[a.config.id]);
    const parar = empezarStreaming(() => "");
    await vaciar();
    assert.equal(picoDeHoy.value, 0, "a peak of another day shows 0");
    conectar("a", "b");
    await vaciar();
    assert.equal(oyentesAhora.value, 12);
    assert.deepEqual(pico.value, { dia: "2026-01-15", valor: 12 });
    respuestas.a = { oyentes: 8, pico: null, metodo: "icecast" };
    r.avanzar(20000);
    await vaciar();
    assert.equal(oyentesAhora.value, 8);
    assert.equal(picoDeHoy.value, 12, "the peak only rises");
    assert.deepEqual(p.llamadasA("obtener_oyentes").slice(-2).map((a) => [a.config && (a.config as Cuenta).id, a.metodo]), [["a", "icecast"], ["b", null]]);
    parar();
  });

  test("ayer 50, hoy 8: el pico de hoy es 8", async () => {
    guardado.set(CLAVE_PICO, JSON.stringify({ dia: "2026-01-14", valor: 50 }));
    p.responder("obtener_config_app", (a: { clave: string }) => (a.clave === "streaming_config" ? JSON.stringify([cuenta("a")]) : null));
    p.responder("obtener_oyentes", { oyentes: 8, pico: null, metodo: "icecast" });
    const parar = empezarStreaming(() => "");
    await vaciar();
    conectar("a");
    await vaciar();
    assert.equal(picoDeHoy.value, 8);
    assert.deepEqual(JSON.parse(guardado.get(CLAVE_PICO)!), { dia: "2026-01-15", valor: 8 });
    parar();
  });

  test("al cambiar las conectadas el sondeo se reinicia y las respuestas viejas se descartan", async () => {
    p.responder("obtener_config_app", (a: { clave: string }) => (a.clave === "streaming_config" ? JSON.stringify([cuenta("a"), cuenta("b")]) : null));
    let soltarA: (v: unknown) => void = () => {};
    p.responder("obtener_oyentes", (a: { config: Cuenta }) => (a.config.id === "a" ? new Promise((ok) => (soltarA = ok)) : { oyentes: 3, pico: null, metodo: "x" }));
    const parar = empezarStreaming(() => "");
    await vaciar();
    conectar("a");
    await vaciar();
    const viejo = soltarA;
    conectar("b");
    await vaciar();
    viejo({ oyentes: 99, pico: null, metodo: "x" });
    await vaciar();
    assert.equal(oyentesAhora.value, 3, "the old polling's answer is dropped");
    recibirEstado({ id: "a", estado: "desconectado", mensaje: "", bytes: 0, metricas: null });
    recibirEstado({ id: "b", estado: "desconectado", mensaje: "", bytes: 0, metricas: null });
    await vaciar();
    const antes = p.llamadasA("obtener_oyentes").length;
    r.avanzar(60000);
    await vaciar();
    assert.equal(p.llamadasA("obtener_oyentes").length, antes, "no polling without a connected account");
    parar();
  });

  test("el título va a cada conectada con títulos, al cambiar y al entrar una cuenta; nada en una página que no controla", async () => {
    p.responder("obtener_config_app", (a: { clave: string }) =>
      a.clave === "streaming_config" ? JSON.stringify([cuenta("a"), cuenta("b", { enviarTitulos: false }), cuenta("c")]) : null,
    );
    p.responder("actualizar_titulo_streaming", null).responder("obtener_oyentes", { oyentes: 1 });
    let titulo = "Artista - Uno";
    const { signal } = await import("@preact/signals");
    const t = signal(titulo);
    const parar = empezarStreaming(() => t.value);
    await vaciar();
    conectar("a", "b");
    await vaciar();
    t.value = titulo = "Artista - Dos";
    conectar("c");
    await vaciar();
    const enviados = () => p.llamadasA("actualizar_titulo_streaming").map((a) => [(a.config as Cuenta).id, a.titulo]);
    // "b" joining changes the set, so "a" hears the title again; "b" never does.
    assert.deepEqual(enviados(), [
      ["a", "Artista - Uno"],
      ["a", "Artista - Uno"],
      ["a", "Artista - Dos"],
      ["a", "Artista - Dos"],
      ["c", "Artista - Dos"],
    ]);
    controlador.value = { paginaId: "otra", etiqueta: null };
    t.value = "Artista - Tres";
    await vaciar();
    assert.equal(enviados().length, 5);
    parar();
  });
});

describe("panel de cuentas", () => {
  test("una respuesta sin token falla sin guardar nada", async () => {
    p.responder("kadu_iniciar_sesion", { cliente: { nombre: "Radio" } });
    assert.equal(await entrarPanel("https://panel", " yo@radio.do ", "secreta"), false);
    assert.equal(errorPanel.value, "⚠ El panel no devolvió la sesión");
    assert.equal(sesionPanel.value, null);
    assert.deepEqual(p.llamadasA("guardar_config_app"), []);
  });
  test("sin correo o contraseña no se llama al panel", async () => {
    assert.equal(await entrarPanel("https://panel", "  ", "x"), false);
    assert.equal(errorPanel.value, "⚠ Escribe tu correo y tu contraseña de Talleres Ondia.");
    assert.deepEqual(p.llamadasA("kadu_iniciar_sesion"), []);
  });
  test("la conexión de un servicio crea la cuenta o actualiza la suya", async () => {
    const con = { servidor: "s.ondia", clave: "k", puerto: "x", tipo: "raro", sid: "2", nombre: "Radio Uno" };
    const nueva = cuentaDeServicio(con, { id: "7", nombre: "Plan" }, undefined);
    assert.deepEqual(
      [nueva.tipo, nueva.puerto, nueva.montaje, nueva.sid, nueva.bitrate, nueva.nombre, nueva.alias, nueva.origen, nueva.servicioId],
      ["icecast", 8000, "/", 2, 128, "Radio Uno", "Plan", "kadu", "7"],
    );
    sesionPanel.value = { panel: "https://panel", email: "e", token: "t", cliente: "c" };
    cuentas.value = [{ ...nueva, alias: "Mía" }];
    p.responder("kadu_conectar_streaming", { conexion: { ...con, servidor: "otro.ondia" } });
    await conectarServicio({ id: "7", nombre: "Plan" });
    assert.deepEqual(
      cuentas.value.map((c) => [c.id, c.alias, c.servidor]),
      [[nueva.id, "Mía", "otro.ondia"]],
    );
  });
});

import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { elegirProveedor, leerLimites, leerProveedorGuardado, montoNoNegativo, pasoDelAviso, porcentajeAviso, type Gasto } from "../../src/estado/ajustes_ia.ts";
import { bienvenida, cambiarBienvenida, leerBienvenida, pasaAAutomatico } from "../../src/estado/bienvenida.ts";
import { bienvenidaIa } from "../../src/estado/estado.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { numeroRegla, separacionCategoria } from "../../src/estado/reglas.ts";
import { guardarDocumentoApp } from "../../src/estado/documentos.ts";
import { casiSinLetras, leerConfigVoz } from "../../src/estado/voz.ts";

let p: PuenteSimulado;
beforeEach(() => {
  p = new PuenteSimulado();
  usarTransporte(p);
  p.responder("guardar_config_app", null);
});

describe("proveedor de IA", () => {
  const actual = { proveedor: "openai", modelo: "gpt-4.1", url: "" };
  const casos: [string, string, { proveedor: string; modelo: string; url: string }][] = [
    ["el mismo proveedor conserva su modelo", "openai", actual],
    ["otro proveedor trae su modelo de ejemplo", "groq", { proveedor: "groq", modelo: "llama-3.3-70b-versatile", url: "" }],
    ["el servidor local trae su link", "ollama", { proveedor: "ollama", modelo: "llama3.1", url: "http://127.0.0.1:11434/v1" }],
    ["sin modelo de ejemplo queda vacío", "otro", { proveedor: "otro", modelo: "", url: "" }],
  ];
  for (const [nombre, id, esperado] of casos) test(nombre, () => assert.deepEqual(elegirProveedor(actual, id), esperado));
  test("lo ilegible o desconocido se lee como anthropic vacío", () => {
    assert.deepEqual(leerProveedorGuardado("{roto"), { proveedor: "anthropic", modelo: "", url: "" });
    assert.deepEqual(leerProveedorGuardado(JSON.stringify({ proveedor: "nadie", modelo: 3 })), { proveedor: "anthropic", modelo: "", url: "" });
  });
});

describe("topes de gasto", () => {
  const avisos: [string, number][] = [
    ["5", 10],
    ["", 80],
    ["abc", 80],
    ["150", 100],
    ["55.4", 55],
  ];
  for (const [t, n] of avisos) test(`"Avisar al llegar al" ${JSON.stringify(t)} → ${n}`, () => assert.equal(porcentajeAviso(t), n));
  test("montos: nunca bajo 0; lo que no es número es 0; los pedidos son enteros", () => {
    assert.deepEqual([montoNoNegativo("-3"), montoNoNegativo("x"), montoNoNegativo("2.5"), montoNoNegativo("12.6", true)], [0, 0, 2.5, 13]);
  });
  test("un documento ilegible o con precios raros da los valores por defecto", () => {
    assert.deepEqual(leerLimites("nope"), { dolaresDia: 1, dolaresMes: 20, pedidosDia: 300, aviso: 80, precios: {} });
    assert.deepEqual(leerLimites(JSON.stringify({ dolaresDia: 2, precios: [1] })).precios, {});
  });
  test("el aviso salta al llegar al porcentaje del tope del día o del mes; un tope 0 no avisa", () => {
    const g = (x: Partial<Gasto>): Gasto => ({ hoy: 0, mes: 0, pedidos_hoy: 0, tokens_hoy: 0, tope_dia: 1, tope_mes: 20, tope_pedidos: 300, aviso: 80, nombre_proveedor: "", modelo: "", con_precio: true, ...x });
    assert.deepEqual([pasoDelAviso(g({ hoy: 0.79 })), pasoDelAviso(g({ hoy: 0.8 })), pasoDelAviso(g({ mes: 16 })), pasoDelAviso(g({ tope_dia: 0, hoy: 5 }))], [false, true, true, false]);
  });
});

describe("reglas de rotación", () => {
  const seps: [string, number | null][] = [
    ["abc", 0],
    ["", null],
    ["  ", null],
    ["-5", 0],
    ["90.6", 91],
  ];
  for (const [t, v] of seps) test(`separación de categoría ${JSON.stringify(t)} → ${v}`, () => assert.equal(separacionCategoria(t), v));
  test("los números de las reglas: bajo 0 o inválidos son 0, arriba del tope, el tope", () => {
    assert.deepEqual([numeroRegla("-1", 60), numeroRegla("x", 60), numeroRegla("99", 60), numeroRegla("7", 60)], [0, 0, 60, 7]);
  });
});

describe("bienvenida", () => {
  test("lo ilegible se lee como lo de por defecto; los valores raros no cuentan", () => {
    assert.deepEqual(leerBienvenida("{x"), { hecha: false, trabajo: "", ia: null });
    assert.deepEqual(leerBienvenida(JSON.stringify({ hecha: true, trabajo: "nadie", ia: "si" })), { hecha: true, trabajo: "", ia: null });
  });
  test("solo una emisora que trabaja sola y tiene pauta pasa a automático", () => {
    assert.deepEqual([pasaAAutomatico("sola", 0), pasaAAutomatico("sola", 3), pasaAAutomatico("ambas", 3)], [false, true, false]);
  });
  test("cada elección se guarda entera al momento y cambia la IA declarada", async () => {
    bienvenida.value = { hecha: false, trabajo: "", ia: null };
    await cambiarBienvenida({ trabajo: "sola" });
    await cambiarBienvenida({ ia: false });
    assert.deepEqual(
      p.llamadasA("guardar_config_app").map((a) => JSON.parse(a.valor as string)),
      [
        { hecha: false, trabajo: "sola", ia: null },
        { hecha: false, trabajo: "sola", ia: false },
      ],
    );
    assert.equal(bienvenidaIa.value, false);
  });
});

describe("voces", () => {
  test("el documento de voz se lee sobre los valores por defecto", () => {
    assert.deepEqual(leerConfigVoz(JSON.stringify({ proveedor: "local", velocidad: "rápido" })), {
      proveedor: "local",
      region: "eastus",
      voz: "es-DO-RamonaNeural",
      velocidad: 0,
      fondo: "",
      nivelFondo: 0.18,
    });
  });
  test("las letras gratis casi se acaban al 80 %", () => {
    const e = (c: number) => ({ proveedor: "azure", tiene_clave: true, audios_mes: 1, caracteres_mes: c, gratis_mes: 500000, costo_mes: 0 });
    assert.deepEqual([casiSinLetras(e(399999)), casiSinLetras(e(400000))], [false, true]);
  });
});

// Two quick edits of one document (a button's audio, then its colour): the later save is sent once
// the earlier one is answered, so the earlier can never land last and undo it.
test("los guardados de un documento llegan en el orden en que se hicieron", async () => {
  const guardados: string[] = [];
  const soltar: (() => void)[] = [];
  p.responder("guardar_config_app", (a: Record<string, unknown>) => {
    guardados.push(`${String(a.clave)}=${String(a.valor)}`);
    return new Promise<null>((ok) => soltar.push(() => ok(null)));
  });
  const uno = guardarDocumentoApp("botonera", { v: 1 });
  const dos = guardarDocumentoApp("botonera", { v: 2 });
  const otra = guardarDocumentoApp("otra", { v: 9 });
  await new Promise((ok) => setImmediate(ok));
  assert.deepEqual(guardados, ['botonera={"v":1}', 'otra={"v":9}'], "the second save of a key waits; another key does not");
  soltar.shift()!();
  await uno;
  await new Promise((ok) => setImmediate(ok));
  assert.deepEqual(guardados.at(-1), 'botonera={"v":2}');
  soltar.forEach((f) => f());
  await Promise.all([dos, otra]);
});

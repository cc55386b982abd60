import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  alternarApagada,
  ausente,
  avisoBloqueo,
  FUNCIONES,
  leerDocumentoFunciones,
  mostrada,
  razonApagada,
  RAZON_SIN_IA,
  soloAlAire,
  type ContextoFunciones,
} from "../../src/estado/funciones.ts";

const locutora = { nombre: "Ana", rol: "locutor", funciones_apagadas: ["ia_asistente", "clima"] };
const admin = { nombre: "Berta", rol: "admin", funciones_apagadas: ["ia_asistente"] };
const ctx = (c: Partial<ContextoFunciones> = {}): ContextoFunciones => ({
  iaBienvenida: null,
  operador: null,
  tieneClave: true,
  documento: { apagadas: [], modo: "gris" },
  ...c,
});

describe("por qué está apagada una función", () => {
  const casos: [string, string, ContextoFunciones, string][] = [
    ["prendida sin más", "clima", ctx(), ""],
    ["un id desconocido cuenta como prendido", "no_existe", ctx({ documento: { apagadas: ["no_existe"], modo: "gris" } }), ""],
    ["a la locutora no se le permite", "ia_asistente", ctx({ operador: locutora }), "Tu usuario (Ana) no la tiene permitida. Habla con el administrador"],
    ["al administrador no le aplica su lista", "ia_asistente", ctx({ operador: admin }), ""],
    ["sin clave de IA", "ia", ctx({ tieneClave: false }), "Necesita tu API key (Configuración → Inteligencia Artificial)"],
    ["apagada en la emisora", "clima", ctx({ documento: { apagadas: ["clima"], modo: "gris" } }), "Apagada en Configuración → Funciones"],
    [
      "depende de otra apagada",
      "ia_asistente",
      ctx({ documento: { apagadas: ["ia"], modo: "gris" } }),
      'Depende de "Inteligencia Artificial": apagada en Configuración → Funciones',
    ],
    ["depende de otra sin clave", "ia_programacion", ctx({ tieneClave: false }), 'Depende de "Inteligencia Artificial": necesita tu API key (Configuración → Inteligencia Artificial)'],
    ["la emisora dijo que no usa IA gana a todo", "voces_ia", ctx({ iaBienvenida: false, operador: locutora }), RAZON_SIN_IA],
    ["no usar IA no toca lo que no es de IA", "clima", ctx({ iaBienvenida: false }), ""],
  ];
  for (const [nombre, id, c, esperado] of casos) test(nombre, () => assert.equal(razonApagada(id, c), esperado));
});

describe("si se muestra", () => {
  test("sin IA declarada desaparece aunque el modo sea gris", () => {
    const c = ctx({ iaBienvenida: false });
    for (const id of ["ia", "ia_asistente", "voces_ia", "ia_programacion"]) {
      assert.equal(ausente(id, c), true, id);
      assert.equal(mostrada(id, c), false, id);
    }
  });
  test("apagada se ve en gris y se esconde en ocultar", () => {
    assert.equal(mostrada("clima", ctx({ documento: { apagadas: ["clima"], modo: "gris" } })), true);
    assert.equal(mostrada("clima", ctx({ documento: { apagadas: ["clima"], modo: "ocultar" } })), false);
  });
});

test("el documento de funciones se lee con lo de siempre debajo", () => {
  assert.deepEqual(leerDocumentoFunciones(null), { apagadas: [], modo: "gris" });
  assert.deepEqual(leerDocumentoFunciones('{"apagadas":"clima","modo":"raro"}'), { apagadas: [], modo: "gris" });
  assert.deepEqual(leerDocumentoFunciones('{"apagadas":["clima",3],"modo":"ocultar"}'), { apagadas: ["clima"], modo: "ocultar" });
});

test("Solo lo de Al aire deja prendidas las diez de Al aire y las dos de Cabecera", () => {
  const apagadas = soloAlAire();
  const quedan = FUNCIONES.filter((f) => !apagadas.includes(f.id));
  assert.equal(quedan.filter((f) => f.grupo === "Al aire").length, 10);
  assert.deepEqual(quedan.filter((f) => f.grupo !== "Al aire").map((f) => f.id), ["clima", "oyentes"]);
  assert.equal(FUNCIONES.length, 29);
});

test("prender y apagar nunca repite un id", () => {
  assert.deepEqual(alternarApagada(["a"], "a", false), ["a"]);
  assert.deepEqual(alternarApagada(["a", "b"], "a", true), ["b"]);
});

test("aviso de candado", () => {
  assert.equal(avisoBloqueo("clima", "Apagada en Configuración → Funciones"), "🔒 Clima está apagada: Apagada en Configuración → Funciones.");
  assert.equal(avisoBloqueo("otra", "x"), "🔒 Esta función está apagada: x.");
});

// The bridge, the notice and the start-up sequence, against the scripted program and a fake clock.
import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { arrancar } from "../../src/operaciones/arranque.ts";
import { miPagina, soyControlador } from "../../src/estado/control.ts";
import { aviso, avisarError, mostrarAviso } from "../../src/estado/aviso.ts";
import { actualizacion, documentoFunciones, progresoAnalisis, type VersionNueva } from "../../src/estado/estado.ts";
import { escuchar, invocar, leerRespuesta, TransporteVentana, usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { errorUsuarios, mostrarEntrada, operador, usuarios, usuariosCargados } from "../../src/estado/sesion.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

// Background failures go to the console by design; here they would only bury the results.
console.warn = () => {};
// The page's start-up listens to the browser's online signals.
(globalThis as unknown as { window: EventTarget }).window ??= new EventTarget();

let reloj: RelojFalso;
let programa: PuenteSimulado;
beforeEach(() => {
  reloj = new RelojFalso();
  fijarReloj(reloj);
  programa = new PuenteSimulado();
  usarTransporte(programa);
  aviso.value = "";
});

describe("puente", () => {
  test("un comando responde su valor o falla con su único texto", async () => {
    programa.responder("sumar", (a: Record<string, unknown>) => (a.x as number) + 1).fallar("romper", "Se rompió");
    assert.equal(await invocar("sumar", { x: 1 }), 2);
    await assert.rejects(invocar("romper"), { message: "Se rompió" });
    await assert.rejects(invocar("no_hay"), { message: "Command no_hay not found" });
  });
  test("una respuesta con otra forma es un error, nunca un éxito callado", () => {
    assert.deepEqual(leerRespuesta({ ok: true }), { ok: true, valor: null });
    assert.deepEqual(leerRespuesta('{"ok":false,"error":"x"}'), { ok: false, error: "x" });
    assert.equal(leerRespuesta(undefined).ok, false);
    assert.equal(leerRespuesta({ valor: 1 }).ok, false);
  });
  test("la ventana: mensaje con respuesta y eventos por la función global", async () => {
    const enviados: unknown[] = [];
    const ventana = new TransporteVentana({
      postMessage: async (m) => {
        enviados.push(m);
        return { ok: true, valor: "0.10.0" };
      },
    });
    usarTransporte(ventana);
    assert.equal(await invocar("shell:version"), "0.10.0");
    assert.deepEqual(enviados, [{ nombre: "shell:version", args: {} }]);
    const recibidos: unknown[] = [];
    const quitar = escuchar("orquil://error-cancion", (c) => recibidos.push(c));
    const entregar = (globalThis as unknown as { window: { __orquil_evento: (n: string, c: unknown) => void } }).window.__orquil_evento;
    entregar("orquil://error-cancion", { id: 3 });
    entregar("orquil://otro", { id: 4 });
    quitar();
    entregar("orquil://error-cancion", { id: 5 });
    assert.deepEqual(recibidos, [{ id: 3 }]);
  });
  test("la ventana que rechaza el mensaje da el texto como error", async () => {
    usarTransporte(new TransporteVentana({ postMessage: async () => Promise.reject(new Error("sin ventana")) }));
    await assert.rejects(invocar("x"), { message: "sin ventana" });
  });
});

describe("aviso flotante", () => {
  test("el nuevo reemplaza al anterior y se va 6 s después de aparecer", () => {
    mostrarAviso("uno");
    reloj.avanzar(2000);
    mostrarAviso("dos");
    assert.equal(aviso.value, "dos");
    reloj.avanzar(5999);
    assert.equal(aviso.value, "dos");
    reloj.avanzar(1);
    assert.equal(aviso.value, "");
  });
  test("los errores empiezan con la señal de advertencia", () => {
    avisarError(new Error("Disco lleno"), "No se pudo guardar");
    assert.equal(aviso.value, "⚠ No se pudo guardar: Disco lleno");
    avisarError(new Error("Disco lleno"));
    assert.equal(aviso.value, "⚠ Disco lleno");
  });
});

const ana = { id: 1, nombre: "Ana", rol: "admin", funciones_apagadas: [], puede_config: false, panel_arreglo: "", activo: true, creado_ms: 0, ultimo_ms: null };

describe("arranque", () => {
  test("una página que solo mira no apaga el micrófono del locutor", async () => {
    programa
      .responder("renovar_control", () => ({ paginaId: "otra", etiqueta: "la ventana de ORQUIL" }))
      .responder("obtener_usuarios", [])
      .responder("apagar_microfono", null);
    const parar = arrancar();
    await vaciar();
    reloj.avanzar(5000);
    await vaciar();
    assert.equal(programa.llamadasA("apagar_microfono").length, 0);
    parar();
  });

  test("análisis a los 4 s, versión nueva a los 20 s, zona horaria y micrófono al cargar", async () => {
    programa
      .responder("renovar_control", (a: Record<string, unknown>) => ({ paginaId: a.paginaId, etiqueta: null }))
      .responder("obtener_usuarios", [])
      .responder("analizar_biblioteca", 1)
      .responder("completar_etiquetas_biblioteca", 0)
      .responder("obtener_categorias", [])
      .responder("obtener_ciudad_clima", "")
      .responder("obtener_config_app", (a: Record<string, unknown>) => (a.clave === "funciones" ? '{"apagadas":["clima"],"modo":"ocultar"}' : null))
      .responder("buscar_version_nueva", { hay: true, version: "0.11.0", url: "https://x/", notas: "" })
      .responder("apagar_microfono", null)
      .responder("fijar_zona_horaria", null);
    const parar = arrancar();
    await vaciar();
    // The page became the controller: it, and only it, switches the microphone off.
    assert.equal(programa.llamadasA("apagar_microfono").length, 1);
    assert.deepEqual(programa.llamadasA("fijar_zona_horaria"), [{ offsetMin: -new Date().getTimezoneOffset() }]);
    assert.deepEqual(documentoFunciones.value, { apagadas: ["clima"], modo: "ocultar" });
    assert.equal(programa.llamadasA("analizar_biblioteca").length, 0);

    programa.emitir("orquil://progreso-analisis", { actual: 2, total: 5 });
    assert.deepEqual(progresoAnalisis.value, { actual: 2, total: 5 });
    reloj.avanzar(4000);
    await vaciar();
    assert.equal(aviso.value, "🔎 Se analizaron 1 canción: ORQUIL ya sabe dónde empieza, termina y entra la siguiente");
    assert.equal(progresoAnalisis.value, null);

    assert.equal(actualizacion.value, null);
    reloj.avanzar(16000);
    await vaciar();
    assert.equal((actualizacion.value as VersionNueva | null)?.version, "0.11.0");

    parar();
    assert.equal(programa.escuchando("orquil://progreso-analisis"), 0);
    assert.equal(reloj.pendientes(), 0);
    actualizacion.value = null;
  });

  test("cero canciones analizadas no avisa nada; los comandos que faltan no interrumpen", async () => {
    programa.responder("obtener_usuarios", []).responder("analizar_biblioteca", 0);
    const parar = arrancar();
    reloj.avanzar(25000);
    await vaciar();
    assert.equal(aviso.value, "");
    parar();
  });

  test("si la lista de usuarios no se puede leer, bloquea y reintenta (nunca actúa como sin usuarios)", async () => {
    let falla = true;
    programa.responder("obtener_usuarios", () => {
      if (falla) throw new Error("database is locked");
      return [ana];
    });
    const parar = arrancar();
    await vaciar();
    assert.equal(usuariosCargados.value, true);
    assert.equal(errorUsuarios.value, "database is locked");
    assert.equal(mostrarEntrada.value, false);
    falla = false;
    reloj.avanzar(3000);
    await vaciar();
    assert.equal(errorUsuarios.value, null);
    assert.deepEqual(usuarios.value, [ana]);
    assert.equal(operador.value, null);
    assert.equal(mostrarEntrada.value, true);
    parar();
  });
});

test("con usuarios pero todos desactivados no se pregunta quién está de turno", async () => {
  programa.responder("obtener_usuarios", [{ ...ana, activo: false }]);
  const parar = arrancar();
  await vaciar();
  assert.equal(usuariosCargados.value, true);
  assert.equal(errorUsuarios.value, null);
  assert.equal(mostrarEntrada.value, false);
  parar();
});

describe("una sola página maneja la emisora", () => {
  test("renueva cada 5 s, deja de manejar cuando otra toma el control y suelta al cerrar", async () => {
    let titular: string | null = null;
    programa
      .responder("obtener_usuarios", [])
      .responder("renovar_control", (a: Record<string, unknown>) => {
        titular ??= a.paginaId as string;
        return { paginaId: titular, etiqueta: "un navegador", venceEnMs: 15000 };
      })
      .responder("soltar_control", null);
    const parar = arrancar();
    await vaciar();
    assert.equal(soyControlador.value, true);
    programa.emitir("orquil://controlador", { paginaId: "otra", etiqueta: "la ventana de ORQUIL", venceEnMs: 15000 });
    assert.equal(soyControlador.value, false);
    titular = "otra";
    reloj.avanzar(5000);
    await vaciar();
    assert.equal(programa.llamadasA("renovar_control").length, 2);
    assert.equal(soyControlador.value, false);
    parar();
    assert.deepEqual(programa.llamadasA("soltar_control"), [{ paginaId: miPagina }]);
  });
});

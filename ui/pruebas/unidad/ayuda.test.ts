import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { buscarEnGuia, contenidoElegido, temaDeContexto, temasDeLaGuia, type Lugar } from "../../src/estado/ayuda/buscar.ts";
import { ERRORES } from "../../src/estado/ayuda/errores.ts";
import { GRUPOS_AYUDA, TEMAS } from "../../src/estado/ayuda/temas.ts";

const lugar = (l: Partial<Lugar>): Lugar => ({ pantalla: "dashboard", paginaAjustes: null, pestanaProgramacion: "pauta", editorAbierto: false, revisionAbierta: false, ...l });

describe("tema de F1 según dónde está el operador", () => {
  const casos: [Partial<Lugar>, string][] = [
    [{ editorAbierto: true, pantalla: "programacion", pestanaProgramacion: "log" }, "editor"],
    [{ revisionAbierta: true }, "revision"],
    [{ pantalla: "programacion", pestanaProgramacion: "log" }, "finallog"],
    [{ pantalla: "programacion", pestanaProgramacion: "clocks" }, "clocks"],
    [{ pantalla: "programacion", pestanaProgramacion: "pauta" }, "programacion"],
    [{ pantalla: "ajustes", paginaAjustes: "sweepers" }, "sweepers"],
    [{ pantalla: "herramientas" }, "botonera"],
    [{ pantalla: "ajustes", paginaAjustes: "ia" }, "config-ia"],
    [{ pantalla: "ajustes", paginaAjustes: "panel" }, "panel-derecho"],
    [{ pantalla: "ajustes", paginaAjustes: "usuarios" }, "usuarios"],
    [{ pantalla: "ajustes", paginaAjustes: null }, "pantalla"],
    [{ pantalla: "ajustes", paginaAjustes: "retransmision" }, "pantalla"],
    [{ pantalla: "dashboard" }, "inicio"],
    [{ pantalla: "cartelera" }, "proximamente"],
    [{ pantalla: "cortes-comerciales" }, "cortes"],
    [{ pantalla: "automatizacion" }, "empezar"],
  ];
  for (const [l, tema] of casos) test(`${JSON.stringify(l)} → ${tema}`, () => assert.equal(temaDeContexto(lugar(l)), tema));
});

describe("búsqueda en la guía", () => {
  test("f5 encuentra Atajos por sus palabras", () => {
    assert.deepEqual(buscarEnGuia("  F5 ", TEMAS).temas.map((t) => t.id), ["atajos"]);
  });
  test("sin búsqueda salen todos los temas y todos los errores", () => {
    const r = buscarEnGuia("", TEMAS);
    assert.equal(r.temas.length, TEMAS.length);
    assert.equal(r.errores.length, 52);
  });
  test("una palabra que solo está en la solución de un error no da temas y cuenta el error", () => {
    const r = buscarEnGuia("recarga crédito", TEMAS);
    assert.equal(r.temas.length, 0);
    assert.equal(r.errores.length, 1);
    assert.equal(r.nada, false);
    // The chosen topic stays on the right until the error list is chosen.
    assert.equal((contenidoElegido("atajos", r.q, TEMAS) as { id: string }).id, "atajos");
    assert.equal(contenidoElegido("errores", r.q, TEMAS), "errores");
  });
  test("nada encontrado", () => assert.equal(buscarEnGuia("zzqx", TEMAS).nada, true));
  // Approving a final log only marks it: what puts it on air is the button or the 24/7 mode.
  test("el Final Log: aprobarlo no lo pone al aire; lo ponen 📡 Poner al aire hoy y el Modo 24/7", () => {
    const t = TEMAS.find((x) => x.id === "finallog")!;
    const textos = t.secciones.flatMap((s) => [s.texto ?? "", ...(s.pasos ?? []), ...(s.consejos ?? [])]);
    const aprobar = textos.filter((x) => /✅ Aprobar|apru[eé]balo/i.test(x));
    assert.ok(aprobar.length > 0);
    for (const x of aprobar) assert.match(x, /no lo pone al aire/, x);
    for (const q of ["📡 Poner al aire hoy", "Ponerlo al aire igual", "12:00 a. m."]) assert.ok(buscarEnGuia(q, TEMAS).temas.some((x) => x.id === "finallog"), q);
  });
  test("sin IA, F1 en la página de IA abre un tema ausente: no se escoge nada", () => {
    const temas = temasDeLaGuia(true);
    assert.equal(temas.some((t) => t.id === "config-ia"), false);
    assert.equal(contenidoElegido(temaDeContexto(lugar({ pantalla: "ajustes", paginaAjustes: "ia" })), "", temas), null);
    assert.equal(contenidoElegido("config-ia", "clave", temas), "errores");
  });
});

test("la guía tiene sus 45 temas en grupos conocidos, ids únicos, y los 52 errores", () => {
  assert.equal(TEMAS.length, 45);
  assert.equal(new Set(TEMAS.map((t) => t.id)).size, TEMAS.length);
  for (const t of TEMAS) assert.ok(GRUPOS_AYUDA.includes(t.grupo), t.id);
  assert.equal(ERRORES.length, 52);
  const ciudad = ERRORES.at(-1)!;
  assert.deepEqual(ciudad, {
    mensaje: "No se encontró esa ciudad",
    donde: "Clima",
    significa: "No se reconoció la ciudad escrita.",
    solucion: "Escribe la ciudad y el país separados por coma, por ejemplo: Santiago, República Dominicana.",
  });
});

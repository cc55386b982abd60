import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import { aviso } from "../../src/estado/aviso.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import {
  cargarLog,
  conCancionEnHora,
  elegirFecha,
  estadoLog,
  filasDelLog,
  guardarCambios,
  horaInicial,
  logFinal,
  moverItem,
  sinGuardar,
  subir,
  type ItemLog,
  type LogFinal,
  type ResumenHora,
} from "../../src/estado/log_final.ts";
import { barraClock, celdaDeSemana, fijarLogsGuardados, programaCubre, rejilla, Trazo, type Programa, type Rejilla } from "../../src/estado/programacion.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { vaciar } from "../reloj_falso.ts";

test("la barra del Clock: le falta, justo, se pasa, y con relleno", () => {
  const casos: [number, string | null, string][] = [
    [58 * 60 + 30, null, "≈ 58:30 de 60:00 · ⚠ le falta tiempo: ponle una categoría de relleno o más elementos"],
    [58 * 60 + 30, "Música", '≈ 58:30 de 60:00 · lo que falte se rellena con "Música"'],
    [59 * 60 + 30, null, "≈ 59:30 de 60:00 · ✅ justo"],
    [61 * 60 + 40, null, "≈ 61:40 de 60:00 · ⚠ se pasa de la duración"],
  ];
  for (const [total, relleno, texto] of casos) assert.equal(barraClock(total, 60, relleno).texto, texto);
  assert.equal(barraClock(61 * 60 + 40, 60, null).porcentaje, 100);
});

test("un programa de 22 a 2 marca 22, 23, 0 y 1 de sus días, y su Clock manda", () => {
  const p: Programa = { id: 1, nombre: "Noche", color: "#000", dias: [1], desde_hora: 22, hasta_hora: 2, clock_id: 7, activo: true };
  const horas = Array.from({ length: 24 }, (_, h) => h).filter((h) => programaCubre(p, 1, h));
  assert.deepEqual(horas, [0, 1, 22, 23]);
  assert.equal(programaCubre(p, 2, 23), false);
  assert.equal(programaCubre({ ...p, activo: false }, 1, 23), false);
  const r: Rejilla = { semana: [{ dia: 1, hora: 23, clock_id: 3 }, { dia: 1, hora: 21, clock_id: 3 }], fechas: [] };
  assert.equal(celdaDeSemana(r, [p], 1, 23).clockId, 7);
  assert.equal(celdaDeSemana(r, [p], 1, 21).clockId, 3);
  assert.equal(celdaDeSemana(r, [{ ...p, clock_id: null }], 1, 23).clockId, 3);
});

describe("trazos de la rejilla", () => {
  let p: PuenteSimulado;
  beforeEach(() => {
    p = new PuenteSimulado();
    usarTransporte(p);
    rejilla.value = { semana: [{ dia: 1, hora: 5, clock_id: 9 }], fechas: [] };
  });

  test("se pinta en pantalla al momento; al soltar, una llamada por tipo (semana y luego fechas), gana lo último", async () => {
    const guardado: Rejilla = { semana: [{ dia: 1, hora: 6, clock_id: 2 }], fechas: [{ fecha: "2026-12-25", hora: 8, clock_id: 2 }] };
    p.responder("guardar_rejilla_semana", guardado).responder("guardar_rejilla_fecha", guardado);
    const t = new Trazo(2);
    t.pintar({ tipo: "semana", dia: 1, hora: 5 });
    t.pintar({ tipo: "semana", dia: 1, hora: 6 });
    t.pintar({ tipo: "fecha", fecha: "2026-12-25", hora: 8 });
    assert.deepEqual(rejilla.value.semana.find((c) => c.hora === 5)?.clock_id, 2);
    assert.equal(p.llamadas.length, 0);
    await t.terminar();
    assert.deepEqual(p.llamadas.map((l) => l.nombre), ["guardar_rejilla_semana", "guardar_rejilla_fecha"]);
    assert.deepEqual(p.llamadasA("guardar_rejilla_semana")[0].celdas, [
      { dia: 1, hora: 5, clock_id: 2 },
      { dia: 1, hora: 6, clock_id: 2 },
    ]);
    assert.deepEqual(rejilla.value, guardado);
  });

  test("si guardar falla, avisa y vuelve a leer lo guardado", async () => {
    const guardada: Rejilla = { semana: [{ dia: 1, hora: 5, clock_id: 9 }], fechas: [] };
    p.fallar("guardar_rejilla_semana", "disco lleno").responder("obtener_rejilla", guardada);
    const t = new Trazo(0);
    t.pintar({ tipo: "semana", dia: 1, hora: 5 });
    assert.equal(rejilla.value.semana.length, 0);
    await t.terminar();
    assert.equal(aviso.value, "⚠ No se pudo guardar la programación semanal: disco lleno");
    assert.deepEqual(rejilla.value, guardada);
  });
});

const item = (hora: string, bloque: number, titulo: string): ItemLog => ({
  hora,
  bloque_hora: bloque,
  titulo,
  artista: "A",
  categoria: "Música",
  categoria_musical: null,
  tipo: "cancion",
  ruta: "/m/a.mp3",
  cancion_id: 1,
  duracion: 200,
  clock: "Mañana",
  avisos: [],
  motivo: "",
  evento: false,
  hora_fija: null,
  modo: "",
});
const logDe = (fecha: string, items: ItemLog[]): LogFinal => ({ fecha, items, resumen: [], editado: false, aprobado: false, aprobado_ms: null });

describe("Final Log en la página", () => {
  let p: PuenteSimulado;
  beforeEach(() => {
    p = new PuenteSimulado();
    usarTransporte(p);
  });

  test("mover solo dentro de su hora: la primera de una hora no sube", () => {
    const items = [item("10:58:00", 10, "a"), item("11:00:00", 11, "b"), item("11:03:20", 11, "c")];
    assert.equal(moverItem(items, 1, -1), null);
    assert.equal(moverItem(items, 0, 1), null);
    assert.equal(moverItem(items, 0, -1), null);
    assert.deepEqual(moverItem(items, 2, -1)?.map((i) => i.titulo), ["a", "c", "b"]);
  });

  test("generar hoy: a las 10:40 desde las 11; a las 23:10 se niega; otro día desde medianoche", () => {
    const casos: [Date, string, ReturnType<typeof horaInicial>][] = [
      [new Date(2026, 11, 14, 10, 40), "2026-12-14", { ok: true, hora: 11 }],
      [new Date(2026, 11, 14, 23, 10), "2026-12-14", { ok: false, error: "⚠ Ya casi termina el día: genera el de mañana." }],
      [new Date(2026, 11, 14, 23, 10), "2026-12-15", { ok: true, hora: 0 }],
    ];
    for (const [ahora, fecha, r] of casos) assert.deepEqual(horaInicial(fecha, ahora.getTime()), r);
  });

  test("con cambios sin guardar, otra fecha pide un segundo clic", async () => {
    const hoy = logDe("2026-12-20", [item("10:00:00", 10, "a"), item("10:03:00", 10, "b")]);
    p.responder("obtener_log_final", (a: Record<string, unknown>) => (a.fecha === "2026-12-20" ? hoy : null));
    await cargarLog("2026-12-20");
    subir(1);
    assert.equal(sinGuardar.value, true);
    assert.equal(await elegirFecha("2026-12-21"), false);
    assert.equal(logFinal.value?.fecha, "2026-12-20");
    assert.match(estadoLog.value, /sin guardar/);
    assert.equal(p.llamadasA("obtener_log_final").length, 1);
    assert.equal(await elegirFecha("2026-12-21"), true);
    assert.equal(logFinal.value, null);
    assert.equal(sinGuardar.value, false);
  });

  test("un Final Log guardado que no se puede leer: se dice, y nunca se guarda vacío encima", async () => {
    fijarLogsGuardados([{ fecha: "2026-12-22", elementos: 40, editado: false, aprobado: false }]);
    p.responder("obtener_log_final", logDe("2026-12-22", []));
    await cargarLog("2026-12-22");
    assert.equal(estadoLog.value, "⚠ El Final Log guardado de ese día está dañado y no se puede leer; genéralo de nuevo.");
    sinGuardar.value = true;
    await guardarCambios();
    await vaciar();
    assert.equal(p.llamadasA("guardar_log_final").length, 0);
    assert.match(estadoLog.value, /^⚠ El Final Log guardado de ese día está dañado/);
  });

  test("una canción agregada a una hora toma el Clock de esa hora, nunca el de la anterior", () => {
    const cancion: Cancion = { id: 7, ruta: "/m/n.mp3", titulo: "Nueva", artista: "B", duracion: 210, categoria: "Pop", categoria_clase: "musica" };
    const hora = (h: number, clock: string | null): ResumenHora => ({ hora: h, clock, color: null, programa: null, programa_color: null, objetivo_seg: 3600, avisos: [] });
    const items = [item("10:00:00", 10, "a"), item("10:03:20", 10, "b"), item("12:00:00", 12, "c")];
    const casos: [string, number, ResumenHora[], string, string[]][] = [
      ["una hora con lo suyo", 10, [hora(10, "Mañana")], "Mañana", ["a", "b", "Nueva", "c"]],
      ["una hora vacía con su propio Clock", 11, [hora(10, "Mañana"), hora(11, "Tarde")], "Tarde", ["a", "b", "Nueva", "c"]],
      ["una hora vacía sin Clock", 11, [hora(10, "Mañana"), hora(11, null)], "", ["a", "b", "Nueva", "c"]],
      ["una hora que el resumen no tiene", 13, [hora(12, "Noche")], "", ["a", "b", "c", "Nueva"]],
    ];
    for (const [nombre, h, resumen, clock, orden] of casos) {
      const r = conCancionEnHora(items, resumen, h, cancion);
      assert.deepEqual(r.map((i) => i.titulo), orden, nombre);
      const nueva = r.find((i) => i.titulo === "Nueva")!;
      assert.equal(nueva.clock, clock, nombre);
      assert.equal(nueva.bloque_hora, h, nombre);
    }
  });

  test("al aire, el corte de un evento va en la fila que suena a su hora", () => {
    const evento = (hora: string, bloque: number, modo: string): ItemLog => ({ ...item(hora, bloque, "Boletín"), evento: true, hora_fija: 36000, modo, duracion: 120 });
    const a = item("09:58:20", 9, "a");
    const casos: [string, ItemLog[], string[]][] = [
      ["la que cruza el evento", [item("09:00:00", 9, "bloque"), a, evento("10:00:00", 10, "corte"), item("10:02:00", 10, "b")], ["a"]],
      // Added by hand to the hour before: it would start after the event, so the one that sounds is still "a".
      ["una agregada detrás", [a, item("10:01:40", 9, "agregada"), evento("10:00:00", 10, "corte")], ["a"]],
      ["un evento que espera no corta", [a, evento("10:01:40", 10, "esperar")], []],
    ];
    for (const [nombre, items, cortes] of casos) {
      const filas = filasDelLog(logDe("2031-03-04", items), []);
      assert.deepEqual(filas.filter((f) => f.modo_transicion === "corte").map((f) => f.titulo), cortes, nombre);
    }
  });
});

import assert from "node:assert/strict";
import { beforeEach, describe, test } from "node:test";
import type { Cancion } from "../../src/estado/cancion.ts";
import { aviso } from "../../src/estado/aviso.ts";
import { encolarConPlan, miCola, planEncolar, planQuitar, quitarDeMiCola } from "../../src/estado/edicion_pauta.ts";
import { encolarCancion } from "../../src/operaciones/mi_cola.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { fijarPauta, pauta } from "../../src/estado/pauta.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { aSegundos } from "../../src/base/tiempo.ts";
import { fila } from "../fila_pauta.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

const cancion: Cancion = { id: 9, ruta: "/m/nueva.mp3", titulo: "Nueva", artista: "", duracion: 200, cue_in: 0, mix_out: 190, categoria_clase: null };

describe("poner una canción en cola", () => {
  test("después de un jingle y un comercial: va detrás del comercial y empuja lo que sigue", () => {
    const filas = [
      fila("10:00:00"),
      fila("10:03:00", { categoria: "Jingle", duracion: 10 }),
      fila("10:03:10", { categoria: "Comercial", duracion: 30 }),
      fila("10:03:40"),
      fila("10:06:40"),
    ];
    const plan = planEncolar(filas, 0, cancion, "siguiente", [], aSegundos("10:01:00"));
    assert.ok(plan.ok);
    assert.equal(plan.despuesDe, "Comercial");
    assert.equal(plan.inicio, aSegundos("10:03:40"));
    assert.deepEqual(plan.cambios.nuevos, [
      { hora: "10:03:40", titulo: "Nueva", artista: "—", categoria: "Música", ruta: "/m/nueva.mp3", cancion_id: 9, duracion: 190 },
    ]);
    assert.deepEqual(plan.cambios.horas, [
      { id: filas[3].id, hora: "10:06:50" },
      { id: filas[4].id, hora: "10:09:50" },
    ]);
    assert.deepEqual(plan.cambios.eliminar, []);
  });

  test("a las 23:59:58: lo que pasaría de medianoche se borra; si ni ella cabe, no se toca nada", () => {
    const filas = [fila("23:55:00", { duracion: 240 }), fila("23:59:00", { duracion: 30 }), fila("23:59:30", { duracion: 40 })];
    const plan = planEncolar(filas, 0, cancion, "siguiente", [], aSegundos("23:59:58"));
    assert.ok(plan.ok);
    assert.equal(plan.inicio, aSegundos("23:59:59")); // at least a second from now
    assert.deepEqual(plan.cambios.eliminar, [filas[1].id, filas[2].id]);
    const tarde = planEncolar(filas, 2, cancion, "siguiente", [], aSegundos("23:59:58"));
    assert.deepEqual(tarde, { ok: false, error: "⚠ Ya no queda tiempo hoy para ponerla en cola." });
  });

  test("al final de mi cola: detrás de lo que ya encolé", () => {
    const filas = [fila("10:00:00"), fila("10:03:00"), fila("10:06:00"), fila("10:09:00")];
    const plan = planEncolar(filas, 0, cancion, "final", [filas[2].id], aSegundos("10:01:00"));
    assert.ok(plan.ok);
    assert.equal(plan.inicio, aSegundos("10:09:00"));
    assert.deepEqual(plan.cambios.horas, [{ id: filas[3].id, hora: "10:12:10" }]);
  });

  test("sin fila antes: empieza en cinco segundos", () => {
    const plan = planEncolar([fila("12:00:00")], -1, cancion, "siguiente", [], aSegundos("10:00:00"));
    assert.ok(plan.ok);
    assert.equal(plan.inicio, aSegundos("10:00:05"));
    assert.deepEqual(plan.cambios.horas, []); // the 12:00 row is far enough
  });

  test("quitar de la cola acerca lo que sigue sin pasar de medianoche hacia atrás", () => {
    const filas = [fila("00:00:10", { duracion: 180 }), fila("00:00:20"), fila("00:05:00")];
    assert.deepEqual(planQuitar(filas, filas[0].id), {
      eliminar: [filas[0].id],
      horas: [
        { id: filas[1].id, hora: "00:00:00" },
        { id: filas[2].id, hora: "00:02:00" },
      ],
      nuevos: [],
      transiciones: [],
    });
  });
});

describe("la cola contra el programa", () => {
  let p: PuenteSimulado;
  beforeEach(() => {
    p = new PuenteSimulado();
    usarTransporte(p);
    miCola.value = [];
  });

  test("la respuesta reemplaza la pauta y la fila nueva entra en mi cola", async () => {
    const filas = [fila("10:00:00"), fila("10:03:00")];
    fijarPauta(filas);
    p.responder("aplicar_cambios_pauta", (a: Record<string, unknown>) => {
      const n = (a.nuevos as { hora: string; cancion_id: number }[])[0];
      return [filas[0], { ...fila(n.hora), id: 99, cancion_id: n.cancion_id }, { ...filas[1], hora: "10:06:10" }];
    });
    const plan = planEncolar(filas, 0, cancion, "siguiente", [], aSegundos("10:01:00"));
    await encolarConPlan(plan, cancion);
    assert.deepEqual(pauta.value.map((f) => f.id), [filas[0].id, 99, filas[1].id]);
    assert.deepEqual(miCola.value, [99]);
  });

  test("un error del programa no toca ni la pauta ni la cola", async () => {
    const filas = [fila("10:00:00")];
    fijarPauta(filas);
    miCola.value = [filas[0].id];
    p.fallar("aplicar_cambios_pauta", "base ocupada");
    await assert.rejects(quitarDeMiCola(filas[0].id), /base ocupada/);
    await vaciar();
    assert.deepEqual(pauta.value, filas);
    assert.deepEqual(miCola.value, [filas[0].id]);
  });
});

test("el aviso dice a qué hora suena y detrás de qué quedó; sin tiempo hoy no toca nada", async () => {
  const p = new PuenteSimulado();
  usarTransporte(p);
  fijarReloj(new RelojFalso(new Date(2026, 0, 15, 10, 1, 0).getTime()));
  miCola.value = [];
  const filas = [fila("10:00:00"), fila("10:03:00", { categoria: "Jingle", duracion: 10 }), fila("10:03:10", { categoria: "Comercial", duracion: 30 })];
  fijarPauta(filas);
  p.responder("aplicar_cambios_pauta", (a: Record<string, unknown>) => [...filas, { ...fila((a.nuevos as { hora: string }[])[0].hora), cancion_id: 9 }]);
  await encolarCancion(cancion, "siguiente");
  assert.equal(aviso.value, '⏭ "Nueva" suena a las 10:03 (después del comercial que ya estaba). La cola suena sola en modo Automático.');
  assert.equal(miCola.value.length, 1);

  fijarReloj(new RelojFalso(new Date(2026, 0, 15, 23, 59, 58).getTime()));
  fijarPauta([fila("23:50:00", { duracion: 700 })]);
  const antes = p.llamadasA("aplicar_cambios_pauta").length;
  await encolarCancion(cancion, "final");
  assert.equal(aviso.value, "⚠ Ya no queda tiempo hoy para ponerla en cola.");
  assert.equal(p.llamadasA("aplicar_cambios_pauta").length, antes);
});

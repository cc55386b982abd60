// "Modo 24/7" puts a day's log on air at the opening of a run of the program, at midnight, or when
// today has no order; a page that takes control again within the run (a reload, a second page, the
// lease back) is no opening: today's order, made by hand, stays as it is.
import assert from "node:assert/strict";
import { afterEach, beforeEach, test } from "node:test";
import { controlador, miPagina } from "../../src/estado/control.ts";
import { pauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { empezarVigilancias } from "../../src/operaciones/programar.ts";
import { apagar, empezar, fila, hoy, nuevoPuente, p, segundos } from "./aire_simulado.ts";

let parar: (() => void) | null = null;
beforeEach(() => nuevoPuente(() => ({ cancion_id: null })));
afterEach(() => {
  parar?.();
  parar = null;
  apagar();
});

const aMano = [fila("23:20:00", { titulo: "a mano", cancion_id: 11, ruta: "/m/11.mp3" }), fila("23:22:00", { titulo: "también a mano", cancion_id: 12, ruta: "/m/12.mp3" })];
const delLog = { fecha: "2026-01-15", aprobado: true, items: [{ hora: "23:00:00", titulo: "del log", artista: "A", categoria: "Música", tipo: "cancion", ruta: "/m/13.mp3", cancion_id: 13, duracion: 180 }] };

// [case, the run's last daily load as the program keeps it, today's order in the program, loads]
const casos: [string, string | null, ItemPauta[], boolean][] = [
  ["una recarga en la misma corrida, con la pauta de hoy", "2026-01-15", aMano, false],
  ["una recarga en la misma corrida, sin pauta de hoy", "2026-01-15", [], true],
  ["la primera página de una corrida nueva", null, aMano, true],
  ["pasó la medianoche sin ninguna página", "2026-01-14", aMano, true],
];
for (const [nombre, cargada, enPrograma, carga] of casos)
  test(`Modo 24/7 al tomar el control: ${nombre}`, async () => {
    p.responder("obtener_config_app", (a: Record<string, unknown>) => (a.clave === "log_auto" ? "1" : null))
      .responder("guardar_config_app", null)
      .responder("obtener_pauta", () => enPrograma)
      .responder("obtener_log_final", delLog)
      .responder("aplicar_pauta_generada", (a: Record<string, unknown>) => (a.items as ItemPauta[]).map((f, i) => ({ ...f, id: 900 + i })));
    await empezar(hoy(23, 21, 50), enPrograma, "manual");
    controlador.value = { paginaId: miPagina, etiqueta: null, cargaDiaria: cargada };
    parar = empezarVigilancias(() => true, () => false);
    await segundos(3);
    assert.equal(p.llamadasA("aplicar_pauta_generada").length, carga ? 1 : 0);
    assert.deepEqual(
      pauta.value.map((f) => f.titulo),
      carga ? ["del log"] : ["a mano", "también a mano"],
    );
    // The program is told the run made today's load, so the next reload leaves the order alone.
    assert.deepEqual(p.llamadasA("anotar_carga_diaria").map((a) => a.fecha), carga ? ["2026-01-15"] : []);
  });

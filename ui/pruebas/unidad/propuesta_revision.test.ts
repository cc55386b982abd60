import assert from "node:assert/strict";
import { test } from "node:test";
import { fijarPauta } from "../../src/estado/pauta.ts";
import { aplicarPropuesta, estadoPropuesta, generarPropuesta, instruccion, problemasPropuesta, propuesta, textoNoCumplen } from "../../src/estado/propuesta_ia.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { resultadoRevision } from "../../src/estado/revision_dia.ts";
import { aSegundos } from "../../src/base/tiempo.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

const fila = (id: number, hora: string, cancion_id: number | null, tipo = "cancion") => ({
  id,
  hora,
  titulo: `F${id}`,
  artista: "A",
  categoria: "Música",
  tipo,
  ruta: null,
  cancion_id,
  duracion: 200,
  lista_carpeta: null,
  lista_cancion_ids: [],
  modo_transicion: "esperar_fin",
});

test("revisión del día: solo cuentan las canciones que faltan; a las 23:59 sin futuras no hay nada que revisar aunque antes se rompieran reglas", () => {
  const pasos = [
    { segundo: aSegundos("10:00:00"), titulo: "Pasada" },
    { segundo: aSegundos("12:00:00"), titulo: "Futura" },
  ];
  const r = [
    { indice: 0, motivos: ["mismo artista"] },
    { indice: 1, motivos: ["repetida", "muy seguida"] },
  ];
  assert.deepEqual(resultadoRevision(pasos, r, aSegundos("11:00:00")), { futuras: 1, problemas: [{ hora: "12:00:00", titulo: "Futura", motivos: ["repetida", "muy seguida"] }] });
  assert.deepEqual(resultadoRevision(pasos, r, aSegundos("23:59:00")), { futuras: 0, problemas: [] });
});

test("propuesta de la IA: sin instrucción no pregunta; la propuesta se revisa con las reglas y se aplica entera", async () => {
  const p = new PuenteSimulado();
  usarTransporte(p);
  fijarReloj(new RelojFalso(new Date(2026, 0, 15, 9, 0, 0).getTime()));
  instruccion.value = "   ";
  await generarPropuesta();
  assert.match(estadoPropuesta.value, /^Escribe una instrucción primero \(ej\. ".+"\)\.$/);
  assert.deepEqual(p.llamadasA("generar_pauta_con_ia"), []);

  const filas = [fila(0, "09:00:00", 5), fila(1, "09:03:20", null, "manual"), fila(2, "09:05:00", 6)];
  p.responder("generar_pauta_con_ia", filas);
  p.responder("revisar_con_reglas", [{ indice: 1, motivos: ["el artista sonó hace poco"] }]);
  p.responder("aplicar_pauta_generada", (a: Record<string, unknown>) => a.items);
  instruccion.value = " mañana tranquila ";
  await generarPropuesta();
  await vaciar();
  assert.equal(p.llamadasA("generar_pauta_con_ia")[0].instruccion, "mañana tranquila");
  assert.equal(estadoPropuesta.value, "La IA propuso 3 bloque(s). Revísalos abajo y aplícalos si te sirven.");
  // The second single-song row (the third row) is the one with problems.
  assert.deepEqual([...problemasPropuesta.value.entries()], [[2, ["el artista sonó hace poco"]]]);
  assert.equal(textoNoCumplen(1), "🔁 1 canción de la propuesta no cumple las reglas de rotación. Puedes aplicarla igual o pedirle a la IA otra propuesta.");
  fijarPauta([]);
  await aplicarPropuesta();
  assert.equal((p.llamadasA("aplicar_pauta_generada")[0].items as unknown[]).length, 3);
  assert.equal(estadoPropuesta.value, "Pauta de hoy actualizada con la propuesta de la IA.");
  p.fallar("generar_pauta_con_ia", "Falta la API key en Configuración → Inteligencia Artificial.");
  await generarPropuesta();
  assert.equal(estadoPropuesta.value, "Error: Falta la API key en Configuración → Inteligencia Artificial.");
  assert.ok(propuesta.value);
});

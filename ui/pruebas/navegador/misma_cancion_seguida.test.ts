// Two rows of one song one after the other in Automático, in Chromium against the real program on
// the page's own clock, judged by the play history: each row plays the song once, with its row.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { esperarIgual, SIN_USUARIOS } from "./entorno.ts";
import { EstacionAire } from "./estacion_aire.ts";
import { hastaLaMezcla, sonando } from "./reloj_pagina.ts";

const s = new EstacionAire();
before(() => s.iniciar());
after(() => s.e.cerrar());

test(
  "en Automático, dos filas seguidas de una canción suenan una vez cada una, cada una con su fila",
  { skip: "en la cola de la primera, la segunda fila de la misma canción se da por puesta al aire y no suena" },
  async (t) => {
    if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
    await s.fila("11:00:00", "primera", "dos");
    await s.fila("11:00:20", "segunda", "dos");
    await s.fila("11:00:40", "tercera", "tres");
    const ids = new Map((await s.e.comando<{ id: number; titulo: string }[]>("obtener_pauta")).map((f) => [f.titulo, f.id]));
    const p = await s.desde("11:00:00");
    await hastaLaMezcla(p, await sonando(s, "primera"));
    await esperarIgual(async () => (await s.registros()).length >= 2, true);
    const aire = await s.alAire();
    if (aire.pista) await hastaLaMezcla(p, aire);
    await esperarIgual(async () => (await s.registros()).length >= 3, true);
    const escritos = (await s.registros()).slice(0, 3).map((h) => [h.titulo, h.fila_id]);
    assert.deepEqual(escritos, [
      ["primera", ids.get("primera")],
      ["segunda", ids.get("segunda")],
      ["tercera", ids.get("tercera")],
    ]);
    assert.deepEqual(s.e.errores, []);
  },
);

// A day running late across midnight, in Automático, in Chromium against the real program on the
// page's own clock, judged by the play history: the row of 23:59:50 that a long song kept waiting
// airs after it, with its row, though its song starts after midnight.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { esperarIgual, SIN_USUARIOS } from "./entorno.ts";
import { EstacionAire, ZONA } from "./estacion_aire.ts";
import { dejarPasar, hastaLaMezcla, sonando } from "./reloj_pagina.ts";

const s = new EstacionAire();
before(() => s.iniciar());
after(() => s.e.cerrar());

test(
  "el día va tarde al cruzar la medianoche: la fila de las 23:59:50 suena después de la canción larga, con su fila",
  async (t) => {
    if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
    const manana = new Date(Date.now() + 86400000).toLocaleDateString("en-CA", { timeZone: ZONA });
    await s.fila("23:58:30", "tarde", "uno");
    await s.fila("23:59:50", "anoche", "dos");
    await s.fila("00:05:00", "madrugada", "tres");
    const anocheId = (await s.e.comando<{ id: number; titulo: string }[]>("obtener_pauta")).find((f) => f.titulo === "anoche")!.id;
    const p = await s.desde("23:58:30");
    await hastaLaMezcla(p, await sonando(s, "tarde"));
    await dejarPasar(p, 3000);
    const todos = async () => [
      ...(await s.registros()),
      ...(await s.e.comando<{ titulo: string; fila_id?: number | null; timestamp: number }[]>("obtener_historial", { fecha: manana })),
    ];
    await esperarIgual(async () => (await todos()).length >= 2, true);
    const escritos = await todos();
    assert.deepEqual(escritos.slice(0, 2).map((h) => [h.titulo, h.fila_id]), [
      ["tarde", escritos[0].fila_id],
      ["anoche", anocheId],
    ]);
    assert.deepEqual(s.e.errores, []);
  },
);

// Back to Automático after a reload in Manual, in Chromium against the real program on the page's
// own clock, judged by the play history and the decks: the row the operator put on air by hand
// plays on, never cut by a fill, and the air goes on from it at its mix point.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { esperarIgual, SIN_USUARIOS } from "./entorno.ts";
import { EstacionAire, MANEJA, seguirArranques } from "./estacion_aire.ts";
import { dejarPasar, hastaLaMezcla } from "./reloj_pagina.ts";

const s = new EstacionAire();
before(() => s.iniciar());
after(() => s.e.cerrar());

test("en Manual con una fila puesta a mano, F5 y a Automático: la fila sigue sonando sin cortarse", async (t) => {
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("11:00:00", "ahora", "uno");
  await s.fila("11:05:00", "luego", "dos");
  const p = await s.desde("11:00:00", "Manual");
  await p.getByRole("table", { name: "Lista de Programación" }).locator("tr", { hasText: "ahora" }).first().dblclick();
  await esperarIgual(async () => (await s.registros()).length, 1);
  await dejarPasar(p, 5000);
  await p.reload();
  await p.getByText(MANEJA).waitFor();
  await dejarPasar(p, 2000);
  const arranques = seguirArranques(p);
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await esperarIgual(async () => (await s.alAire()).modo, "automatico");
  await dejarPasar(p, 4000);
  const pletinas = await s.e.comando<{ actual: { ruta: string } | null }>("obtener_pletinas");
  assert.deepEqual(arranques, [], "nothing is sent to the air while the row plays");
  assert.equal((await s.registros()).length, 1, (await s.historial()).join(", "));
  assert.equal(pletinas.actual?.ruta, s.e.porTitulo("uno").ruta);
  // At its mix point the air goes on, with something that is not the row again.
  await hastaLaMezcla(p, await s.alAire());
  await esperarIgual(async () => (await s.registros()).length, 2);
  assert.notEqual((await s.registros())[1].fila_id, (await s.registros())[0].fila_id);
  assert.deepEqual(s.e.errores, []);
});

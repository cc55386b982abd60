// A row whose file is gone when it comes due, in Automático, in Chromium against the real program
// on the page's own clock, judged by the play history, the decks and the page.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { after, before, test } from "node:test";
import { esperarIgual, SIN_USUARIOS } from "./entorno.ts";
import { EstacionAire } from "./estacion_aire.ts";
import { dejarPasar, hastaLaMezcla, sonando } from "./reloj_pagina.ts";

const s = new EstacionAire();
before(() => s.iniciar());
after(() => s.e.cerrar());

test("falta el archivo de la fila cuando vence: no queda escrita, el aire sigue sin silencio y la siguiente entra", async (t) => {
  if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await s.fila("11:00:00", "antes", "dos");
  await s.fila("11:00:20", "falta", "tres");
  await s.fila("11:00:40", "luego", "cuatro");
  const p = await s.desde("11:00:00");
  const aire = await sonando(s, "antes");
  rmSync(s.e.porTitulo("tres").ruta);
  await hastaLaMezcla(p, aire);
  await dejarPasar(p, 1000);
  await esperarIgual(async () => (await s.registros()).length >= 2, true);
  await dejarPasar(p, 3000);
  const pletinas = await s.e.comando<{ actual: { ruta: string } | null }>("obtener_pletinas");
  assert.ok(pletinas.actual, "something plays on the decks");
  const titulos = (await s.registros()).map((h) => h.titulo);
  assert.ok(!titulos.includes("falta"), titulos.join(", "));
  await p.getByRole("table", { name: "Lista de Programación" }).locator("tr", { hasText: "falta" }).first().getByText("No sonó").waitFor();
  const a = await s.alAire();
  if (a.pista) await hastaLaMezcla(p, a);
  await esperarIgual(async () => (await s.historial()).includes("luego"), true);
  assert.deepEqual(s.e.errores, []);
});

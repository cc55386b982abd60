// A fill is no row's airing, in Chromium against the real program on the page's own clock, judged
// by the play history and the page: a fill of the song a row plays, two minutes before the row's
// time, neither makes the row "Ya sonó" nor keeps it from airing at its time with its row.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";
import { abrirALas, hoy } from "./estacion_aire.ts";
import { ahoraPagina, dejarPasar, hastaLaMezcla, type AlAire } from "./reloj_pagina.ts";

const aMs = (hora: string) => new Date(`${hoy}T${hora}-04:00`).getTime();
const e = new Entorno();
before(async () => {
  await e.iniciar();
  if (!e.hayUsuarios) return;
  // "dos" is the only song a fill may take.
  await e.importar([tono(join(e.datos, "dos.wav"), 20, 660), tono(join(e.datos, "tres.wav"), 20, 770)]);
  await e.comando("editar_canciones", { ids: [e.porTitulo("tres").id], cambios: { uso: "bloqueada" } });
});
after(() => e.cerrar());

test(
  "un relleno de la canción de una fila, antes de su hora, no es la emisión de la fila",
  async (t) => {
    if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
    await e.filaDeCancion("11:02:00", e.porTitulo("dos"), { titulo: "luego" });
    const luegoId = (await e.comando<{ id: number; titulo: string }[]>("obtener_pauta")).find((f) => f.titulo === "luego")!.id;
    const registros = () => e.comando<{ titulo: string; timestamp: number; fila_id?: number | null }[]>("obtener_historial", { fecha: hoy });
    const alAire = () => e.comando<AlAire>("obtener_al_aire");
    const p = await abrirALas(e, new Date(`${hoy}T11:00:10-04:00`).getTime());
    // Nothing is due: a fill of "dos" takes the air at once, 110 s before the row.
    await esperarIgual(async () => (await registros()).length, 1);
    await dejarPasar(p, 2000);
    const fila = p.getByRole("table", { name: "Lista de Programación" }).locator("tr", { hasText: "luego" }).first();
    assert.equal(await fila.getByText("Ya sonó").count(), 0, "the row says it aired before its time");
    const aire = await alAire();
    if (aire.pista) await hastaLaMezcla(p, aire);
    await dejarPasar(p, 2000);
    await p.clock.fastForward(Math.max(0, aMs("11:02:01") - (await ahoraPagina(p))));
    await esperarIgual(async () => (await registros()).some((h) => h.fila_id === luegoId), true);
    assert.deepEqual(e.errores, []);
  },
);

// What a page taking the station over carries on with, in Chromium against the real program on the
// page's own clock, judged by the play history: a fill that holds the air when the page is reloaded,
// or when another page takes the station, still gives way to the row that comes due.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";
import { abrirALas, hoy, MANEJA } from "./estacion_aire.ts";
import { ahoraPagina, sonando, type AlAire } from "./reloj_pagina.ts";

const aMs = (hora: string) => new Date(`${hoy}T${hora}-04:00`).getTime();

/** A station whose only fill is a five-minute song, and a row "luego" of a song no fill takes. */
class ConRelleno {
  e = new Entorno();
  async iniciar(): Promise<void> {
    await this.e.iniciar();
    if (!this.e.hayUsuarios) return;
    await this.e.importar([tono(join(this.e.datos, "largo.wav"), 300, 440, 8000), tono(join(this.e.datos, "dos.wav"), 20, 660)]);
    await this.e.comando("editar_canciones", { ids: [this.e.porTitulo("dos").id], cambios: { uso: "bloqueada" } });
  }
  alAire = () => this.e.comando<AlAire>("obtener_al_aire");
  registros = () => this.e.comando<{ titulo: string; timestamp: number; fila_id?: number | null }[]>("obtener_historial", { fecha: hoy });
}

const casos = [
  { nombre: "sin recargar", toma: "nadie", s: new ConRelleno() },
  { nombre: "con F5 segundos antes de la hora de la fila", toma: "recarga", s: new ConRelleno() },
  { nombre: "con otra pantalla que toma el control segundos antes", toma: "otra", s: new ConRelleno() },
] as const;
before(() => Promise.all(casos.map((c) => c.s.iniciar())));
after(() => Promise.all(casos.map((c) => c.s.e.cerrar())));

for (const { nombre, toma, s } of casos)
  test(
    `un relleno suena cuando vence la fila, ${nombre}: la fila entra a su hora`,
    async (t) => {
      if (!s.e.hayUsuarios) return t.skip(SIN_USUARIOS);
      await s.e.filaDeCancion("11:03:00", s.e.porTitulo("dos"), { titulo: "luego" });
      let p = await abrirALas(s.e, aMs("11:00:00"));
      // Nothing is due: the fill holds the air, well past the row's time.
      await sonando(s, "largo");
      await p.clock.fastForward(Math.max(0, aMs("11:02:55") - (await ahoraPagina(p))));
      if (toma === "recarga") {
        await p.reload();
        await p.getByText(MANEJA).waitFor();
      } else if (toma === "otra") {
        // A second page of the same browser, on the same clock.
        p = await s.e.contexto.newPage();
        s.e.seguirErrores(p);
        await p.goto(s.e.urlPagina);
        await p.getByRole("button", { name: "Tomar el control" }).click();
        await p.getByText(MANEJA).waitFor();
      }
      await p.clock.fastForward(Math.max(0, aMs("11:03:00") - (await ahoraPagina(p))));
      await esperarIgual(async () => (await s.registros()).some((h) => h.titulo === "luego"), true, 10000);
      const luego = (await s.registros()).find((h) => h.titulo === "luego")!;
      assert.ok(luego.timestamp - aMs("11:03:00") < 5000, `the row came in ${luego.timestamp - aMs("11:03:00")} ms late`);
      assert.deepEqual(s.e.errores, []);
    },
  );

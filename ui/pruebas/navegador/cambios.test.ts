// A change made elsewhere (another page, a script through the server) reaches the page that runs
// the station: it reads its copy again, without a reload of its own.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Response } from "playwright-core";
import { Entorno, SIN_USUARIOS, tono } from "./entorno.ts";

interface Categoria {
  id: number;
  nombre: string;
}
interface Cancion {
  id: number;
  categoria_mezcla?: number | null;
}

const e = new Entorno();
before(() => e.iniciar());
after(() => e.cerrar());

/** Waits for an answer of `comando` to the page that `vale` accepts. */
function respuestaQue(comando: string, vale: (valor: unknown) => boolean): Promise<unknown> {
  return e.pagina.waitForResponse(
    async (r: Response) => r.url().endsWith(`/api/cmd/${comando}`) && vale(((await r.json()) as { valor: unknown }).valor),
    { timeout: 15000 },
  );
}

test("la mezcla de una categoría cambiada por otro: la página que maneja la emisora vuelve a leer la biblioteca con la nueva", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const [c] = await e.comando<Cancion[]>("importar_rutas", { rutas: [tono(join(e.datos, "a.wav"), 5, 440)] });
  const cats = await e.comando<Categoria[]>("guardar_categoria", { id: null, nombre: "Baladas", clase: "musica", color: "#3d8bff", mezclaSeg: 4 });
  const baladas = cats.find((x) => x.nombre === "Baladas")!;
  await e.comando("editar_canciones", { ids: [c.id], cambios: { categoria_id: baladas.id } });

  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  const recarga = respuestaQue("obtener_biblioteca", (v) => (v as Cancion[]).some((x) => x.id === c.id && x.categoria_mezcla === 1.5));
  await e.comando("guardar_categoria", { id: baladas.id, nombre: "Baladas", clase: "musica", color: "#3d8bff", mezclaSeg: 1.5 });
  await recarga;
  assert.deepEqual(e.errores, []);
});

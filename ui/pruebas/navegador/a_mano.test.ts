// A song or a test put on air by hand, against the real program on the null audio device: it asks
// first when something is on air, it is what "📡 En vivo" shows, and when it ends the air goes on
// at once by what the play history says: in Automático the automation takes over, in Manual the
// manual player's next song, never silence until the row it replaced would have mixed.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { type CancionImportada, Entorno, esperarIgual, horaPagina, SIN_USUARIOS, tono } from "./entorno.ts";
import { fingirFaltantes, historialDeHoy } from "./fingidos.ts";

const e = new Entorno();
const fingido: Record<string, unknown>[] = [];
const historial = () => historialDeHoy((n, a) => e.comando(n, a), fingido);

before(async () => {
  await e.iniciar();
  if (!e.hayUsuarios) return;
  const rutas = [tono(join(e.datos, "largo.wav"), 90, 330), tono(join(e.datos, "corto.wav"), 6, 440), tono(join(e.datos, "otro.wav"), 30, 550), tono(join(e.datos, "luego.wav"), 30, 660)];
  await e.importar(rutas);
  await fingirFaltantes(e.pagina, {
    registrar_historial: (a) => void fingido.push(a.entrada as Record<string, unknown>),
    elegir_por_reglas: (a) => ({ cancion_id: (a.candidatos as number[]).find((id) => !(a.excluir as number[]).includes(id)) ?? null }),
    ordenar_por_reglas: (a) => a.candidatos,
  });
});
after(() => e.cerrar());

const fila = (h: string, c: CancionImportada) => e.filaDeCancion(h, c);

/** Música's ▶ on a song's row. */
async function botonPlay(p: Page, titulo: string): Promise<void> {
  await p.locator('[data-pantalla="biblioteca"]').click();
  await p.getByRole("row").filter({ has: p.getByText(titulo, { exact: true }) }).getByTitle("Al aire ahora").click();
}

const insignia = async (p: Page) => (await p.locator(".insignia-aire").textContent()) ?? "";
const modo = (p: Page, nombre: "Automático" | "Manual") => p.getByRole("button", { name: nombre, exact: true });

/**
 * The play history after `desde` entries: the hand-put item, then the next item, which must start
 * before the item put on air by hand has long ended (its length plus a few ticks), far before
 * what it replaced would have mixed.
 */
async function siguienteTras(desde: number, titulo: string, largo: number): Promise<Record<string, unknown>> {
  let h: Record<string, unknown>[] = [];
  await esperarIgual(
    async () => {
      h = (await historial()).slice(desde);
      const k = h.findIndex((x) => x.titulo === titulo);
      return k >= 0 && h.length > k + 1;
    },
    true,
    (largo + 30) * 1000,
  );
  const k = h.findIndex((x) => x.titulo === titulo);
  const [mano, luego] = [h[k], h[k + 1]];
  const hueco = (Number(luego.timestamp) - Number(mano.timestamp)) / 1000;
  assert.ok(hueco <= largo + 6, `the air went on ${hueco} s after a ${largo} s item put on air by hand: ${JSON.stringify(h)}`);
  return mano;
}

test("en Automático una canción puesta con ▶ pregunta, suena como es y al terminar el motor sigue", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await e.vaciarPauta();
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  const base = new Date();
  await fila(horaPagina(base, -1), e.porTitulo("largo"));
  await fila(horaPagina(base, 600), e.porTitulo("luego"));
  await p.locator('[data-tarjeta="siguiente"]').getByText("luego").waitFor();
  await modo(p, "Automático").click();
  await p.getByText(/▶ Motor automático: largo — Pruebas/).waitFor({ timeout: 60000 });
  await esperarIgual(() => insignia(p), "ON AIR");
  const antes = (await historial()).length;

  const dialogo = p.getByRole("dialog", { name: "📡 ¿Poner al aire ahora?" });
  await botonPlay(p, "corto");
  await dialogo.getByText(/corto/).first().waitFor();
  await dialogo.getByRole("button", { name: "📡 Sí, poner al aire" }).click();
  await p.locator('[data-pantalla="dashboard"]').click();
  await p.locator('[data-tarjeta="envivo"]').getByText("corto", { exact: true }).waitFor();
  assert.equal(await modo(p, "Automático").getAttribute("aria-pressed"), "true");

  // "largo" would have mixed 87 s in; "corto" lasts 6 s and the air goes on right after it.
  const mano = await siguienteTras(antes, "corto", 6);
  assert.equal(mano.origen, "manual");
  await p.locator('[data-tarjeta="envivo"]').getByText("corto", { exact: true }).waitFor({ state: "detached", timeout: 30000 });
  assert.equal(await insignia(p), "ON AIR");
  await e.aManual(p);
  assert.deepEqual(e.errores, []);
});

test("en Manual una prueba que corta una canción pregunta y al terminar sigue la siguiente del reproductor", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await e.vaciarPauta();
  await e.comando("guardar_config_app", { clave: "microfono_config", valor: JSON.stringify({}) });
  const ruta = tono(join(e.datos, "prueba manual.wav"), 5, 880);
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  assert.equal(await modo(p, "Manual").getAttribute("aria-pressed"), "true");
  await botonPlay(p, "largo");
  await esperarIgual(() => insignia(p), "ON AIR");
  const antes = (await historial()).length;

  await p.getByText("Más opciones (importar escribiendo la ruta, reproductor de prueba)").click();
  const prueba = p.getByRole("group", { name: "Reproductor de prueba" });
  await prueba.getByLabel("Ruta del archivo").fill(ruta);
  await prueba.getByRole("button", { name: "▶ Tocar" }).click();
  const dialogo = p.getByRole("dialog", { name: "📡 ¿Poner al aire ahora?" });
  await dialogo.getByText("prueba manual.wav", { exact: true }).waitFor();
  await dialogo.getByRole("button", { name: "📡 Sí, poner al aire" }).click();
  await p.getByText("▶ Sonando: prueba manual.wav").waitFor();

  await siguienteTras(antes, "prueba manual.wav", 5);
  await p.locator('[data-pantalla="dashboard"]').click();
  await esperarIgual(async () => ((await p.locator('[data-tarjeta="envivo"] .titulo-tarjeta').textContent()) ?? "") !== "prueba manual.wav", true);
  assert.equal(await insignia(p), "ON AIR");
  assert.equal(await modo(p, "Manual").getAttribute("aria-pressed"), "true");
  assert.deepEqual(e.errores, []);
});

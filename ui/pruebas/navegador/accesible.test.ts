// The page for the keyboard and for every eye, in Chromium against the real program: axe-core's
// WCAG 2 A and AA rules on every screen, dialogs that take the keyboard, and a running order that
// Tab can leave.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { Entorno, esperarIgual, horaPagina, SIN_USUARIOS, tono } from "./entorno.ts";

const e = new Entorno();
const hora = (s: number) => horaPagina(new Date(), s);
const segundoLocal = () => {
  const [h, m, s] = hora(0).split(":").map(Number);
  return h * 3600 + m * 60 + s;
};
// Rows an hour back and ahead need a day around them.
const cercaDeMedianoche = () => segundoLocal() < 2 * 3600 || segundoLocal() > 86400 - 2 * 3600;

before(async () => {
  await e.iniciar();
  if (!e.hayUsuarios) return;
  const rutas = ["uno", "dos", "tres", "cuatro"].map((n, k) => tono(join(e.datos, `${n}.wav`), 4, 440 + 110 * k));
  const canciones = await e.comando<{ id: number; titulo: string; ruta: string; duracion: number }[]>("importar_rutas", { rutas });
  if (!cercaDeMedianoche())
    for (const [k, c] of canciones.entries()) await e.filaDeCancion(hora(k < 2 ? -3600 + k * 60 : 1800 + k * 60), c);
  const cuenta = { id: "s1", alias: "Radio de prueba", tipo: "icecast", servidor: "127.0.0.1", puerto: 8000, clave: "x" };
  await e.comando("guardar_config_app", { clave: "streaming_config", valor: JSON.stringify([cuenta]) });
});
after(() => e.cerrar());

const axeCore = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

/** axe-core's WCAG 2 A and AA rules on the page as it stands: one line per failing element. */
async function faltas(p: Page, donde: string): Promise<string[]> {
  if (!(await p.evaluate(() => "axe" in window))) await p.addScriptTag({ path: axeCore });
  const r = await p.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (c: Document, o: object) => Promise<{ violations: { id: string; nodes: { target: string[]; failureSummary: string }[] }[] }> } }).axe;
    const res = await axe.run(document, { runOnly: { type: "tag", values: ["wcag2a", "wcag2aa"] }, resultTypes: ["violations"] });
    return res.violations.flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target.join(" ")}: ${n.failureSummary.replace(/\s+/g, " ")}`));
  });
  return r.map((l) => `${donde}: ${l}`);
}

test("axe-core: las reglas WCAG 2 A y AA pasan en cada pantalla y en los diálogos", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  const encontradas: string[] = [];
  // Screens that need what a test machine lacks (an AI key) stay locked and are not entered.
  const pantallas = await p.locator(".menu [data-pantalla]:not([data-bloqueado])").evaluateAll((els) => els.map((el) => el.getAttribute("data-pantalla")!));
  assert.ok(pantallas.length >= 11, pantallas.join());
  for (const id of pantallas) {
    await p.locator(`.menu [data-pantalla="${id}"]`).click();
    await p.waitForFunction((id) => document.querySelector(`.menu [data-pantalla="${id}"]`)?.classList.contains("activa"), id, { timeout: 5000 }).catch(async () => {
      throw new Error(`${id}: ${await p.locator(".centro-titulo").textContent()} ${await p.locator(".aviso").allTextContents()}`);
    });
    if (id === "dashboard" && !cercaDeMedianoche()) await p.getByRole("table", { name: "Lista de Programación" }).locator("tr.ya-sono").first().waitFor();
    encontradas.push(...(await faltas(p, id)));
  }

  // Every settings page.
  await p.locator('.menu [data-pantalla="ajustes"]').click();
  const tarjetas = await p.locator("[data-tarjeta]:enabled").evaluateAll((els) => els.map((el) => el.getAttribute("data-tarjeta")!));
  assert.ok(tarjetas.includes("streaming"), tarjetas.join());
  for (const id of tarjetas) {
    // Leaving the settings screen closes the open page.
    await p.locator('.menu [data-pantalla="reportes"]').click();
    await p.locator('.menu [data-pantalla="ajustes"]').click();
    await p.locator(`[data-tarjeta="${id}"]`).click();
    await p.locator("[data-tarjeta]").first().waitFor({ state: "detached" });
    encontradas.push(...(await faltas(p, `ajustes/${id}`)));
  }

  // The streaming account's card with its delete button, the category dialog, a cartridge's editor.
  await p.locator('.menu [data-pantalla="reportes"]').click();
  await p.locator('.menu [data-pantalla="ajustes"]').click();
  await p.locator('[data-tarjeta="streaming"]').click();
  await p.getByRole("button", { name: "🗑 Eliminar Radio de prueba" }).waitFor();
  await p.locator('.menu [data-pantalla="biblioteca"]').click();
  await p.getByRole("button", { name: "＋ Nueva" }).click();
  await p.getByRole("dialog", { name: "Nueva categoría" }).waitFor();
  encontradas.push(...(await faltas(p, "biblioteca/nueva-categoría")));
  await p.getByRole("dialog", { name: "Nueva categoría" }).getByRole("button", { name: "Cancelar" }).click();
  await p.locator('.menu [data-pantalla="herramientas"]').click();
  await p.locator(".centro").getByRole("button", { name: "Editar el botón 1" }).click();
  const editor = p.getByRole("dialog", { name: /^Audio del botón/ });
  await editor.waitFor();
  // The swatches say their colour in words.
  assert.deepEqual(
    await editor.locator(".muestra").evaluateAll((els) => els.map((el) => el.getAttribute("aria-label"))).then((n) => n.slice(0, 3)),
    ["Azul", "Violeta", "Lila"],
  );
  encontradas.push(...(await faltas(p, "herramientas/editor-de-botón")));

  // Inicio and Música at the smallest and the largest window the station uses.
  for (const [ancho, alto] of [
    [1150, 680],
    [1920, 1080],
  ]) {
    await p.setViewportSize({ width: ancho, height: alto });
    for (const id of ["dashboard", "biblioteca"]) {
      await p.locator(`.menu [data-pantalla="${id}"]`).click();
      await p.waitForFunction((id) => document.querySelector(`.menu [data-pantalla="${id}"]`)?.classList.contains("activa"), id);
      encontradas.push(...(await faltas(p, `${id} ${ancho}×${alto}`)));
    }
  }
  await p.setViewportSize({ width: 1400, height: 860 });
  assert.deepEqual(encontradas, []);
  assert.deepEqual(e.errores, []);
});

test("«Nueva categoría» toma el teclado: se escribe el nombre de una vez y Tab no sale del diálogo", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator('.menu [data-pantalla="biblioteca"]').click();
  const nueva = p.getByRole("button", { name: "＋ Nueva" });
  const dialogo = p.getByRole("dialog", { name: "Nueva categoría" });
  // The category list fills in as the screen's reads answer and moves the button down: a click
  // that met the button just before it moved lands on the row that took its place. Clicked again
  // until the dialog opens (opening it needs nothing from the server).
  for (let vez = 1; ; vez++) {
    await nueva.click();
    try {
      await dialogo.waitFor({ timeout: 5000 });
      break;
    } catch (err) {
      if (vez === 4) throw err;
    }
  }
  await p.keyboard.type("Bachata");
  assert.equal(await dialogo.getByRole("textbox", { name: "Nueva categoría" }).inputValue(), "Bachata");
  const dentro = () => p.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
  for (let k = 0; k < 12; k++) {
    await p.keyboard.press(k % 4 === 3 ? "Shift+Tab" : "Tab");
    assert.ok(await dentro(), `Tab ${k + 1} dejó el diálogo`);
  }
  await dialogo.getByRole("button", { name: "Cancelar" }).click();
  await dialogo.waitFor({ state: "detached" });
  // The focus goes back to the button that opened it.
  await esperarIgual(() => p.evaluate(() => document.activeElement?.textContent?.trim() ?? ""), "＋ Nueva");
});

test("Tab entra a la lista de programación por una sola fila y sale; las flechas recorren las filas", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (cercaDeMedianoche()) return t.skip("cerca de la medianoche las horas relativas cambian de día");
  const p = await e.abrir();
  const tabla = p.getByRole("table", { name: "Lista de Programación" });
  await tabla.locator("tbody tr[data-fila]").nth(3).waitFor();
  // The first stop of the page jumps to the bottom bar.
  await p.keyboard.press("Tab");
  assert.equal(await p.evaluate(() => document.activeElement?.textContent), "Ir a los controles de abajo");
  await p.keyboard.press("Enter");
  assert.ok(await p.evaluate(() => !!document.activeElement?.closest("footer.barra")));

  await p.getByRole("textbox", { name: "Buscar en la lista" }).focus();
  const filasVistas = new Set<string>();
  let salio = false;
  for (let k = 0; k < 60 && !salio; k++) {
    await p.keyboard.press("Tab");
    const [fila, enLista] = await p.evaluate(() => {
      const a = document.activeElement;
      return [a?.closest("tr[data-fila]")?.getAttribute("data-fila") ?? null, !!a?.closest(".tabla-pauta")];
    });
    if (fila) filasVistas.add(fila);
    salio = filasVistas.size > 0 && !enLista;
  }
  assert.ok(salio, "Tab no salió de la lista en 60 pulsaciones");
  assert.equal(filasVistas.size, 1, [...filasVistas].join());

  // Back into the row; the arrows go to the next and the previous row.
  const enfocada = () => p.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.fila ?? null);
  await tabla.locator("tbody tr[data-fila]").first().focus();
  const primera = await enfocada();
  await p.keyboard.press("ArrowDown");
  const segunda = await enfocada();
  assert.ok(segunda && segunda !== primera, `${primera} → ${segunda}`);
  await p.keyboard.press("ArrowUp");
  assert.equal(await enfocada(), primera);
});

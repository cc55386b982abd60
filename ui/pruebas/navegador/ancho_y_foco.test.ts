// What the keyboard and the window's width meet while the station plays: the assistant's
// conversation, once it scrolls, is reached by the keyboard; Inicio never scrolls sideways, whatever
// the share of the song on air; and a row's menu closed with Escape gives the focus back to the
// very ⋯ that opened it, also when the click that opened it did not move the focus (WebKit, the
// station's own window, focuses no button it clicks).
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Locator, Page } from "playwright-core";
import { faltasAxe } from "./contraste.ts";
import { Entorno, esperarIgual, horaPagina, segundoLocalPagina, SIN_USUARIOS, tono } from "./entorno.ts";

const e = new Entorno();
/** An OpenAI-style model on 127.0.0.1 whose every answer is long: one answer makes the conversation scroll. */
const modelo = createServer((req, res) => {
  req.resume();
  req.on("end", () => {
    res.setHeader("Content-Type", "application/json");
    const texto = Array.from({ length: 60 }, (_, i) => `Línea ${i + 1} de una respuesta larga.`).join("\n");
    res.end(JSON.stringify({ id: "chatcmpl-1", model: "modelo-falso", choices: [{ index: 0, message: { role: "assistant", content: texto }, finish_reason: "stop" }], usage: { prompt_tokens: 10, completion_tokens: 5 } }));
  });
});
const cercaDeMedianoche = () => segundoLocalPagina() < 2 * 3600 || segundoLocalPagina() > 86400 - 2 * 3600;
/** The song on air: long enough to outlast the file, and to move its ball near the end. */
const LARGO_S = 1800;

before(async () => {
  await new Promise<void>((ok) => modelo.listen(0, "127.0.0.1", () => ok()));
  await e.iniciar();
  if (!e.hayUsuarios) return;
  const rutas = ["uno", "dos", "tres"].map((n, k) => tono(join(e.datos, `${n}.wav`), 4, 440 + 110 * k));
  rutas.push(tono(join(e.datos, "largo.wav"), LARGO_S, 330, 4000));
  const canciones = await e.importar(rutas);
  if (cercaDeMedianoche()) return;
  const hora = (s: number) => horaPagina(new Date(), s);
  await e.filaDeCancion(hora(-1), e.porTitulo("largo"));
  // The same songs again and again, as a day repeats them: rows of the same title.
  for (let k = 0; k < 12; k++) await e.filaDeCancion(hora(LARGO_S + 60 + k * 60), canciones[k % 3]);
});
after(async () => {
  await e.cerrar();
  modelo.close();
});

test("la conversación del asistente, cuando se desplaza, se alcanza con el teclado", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const puerto = (modelo.address() as { port: number }).port;
  await e.comando("guardar_config_app", { clave: "ia_proveedor", valor: JSON.stringify({ proveedor: "otro", modelo: "modelo-falso", url: `http://127.0.0.1:${puerto}/v1` }) });
  const p = await e.abrir();
  await p.getByRole("button", { name: /^💬 Asistente/ }).click();
  const chat = p.getByRole("dialog", { name: "💬 Asistente IA" });
  const caja = chat.getByRole("textbox", { name: "Mensaje para la IA" });
  await caja.fill("Cuéntame algo largo");
  await caja.press("Enter");
  await chat.getByText("Línea 60 de una respuesta larga.").waitFor();
  const lista = chat.locator(".chat-lista");
  assert.ok(await lista.evaluate((el) => el.scrollHeight > el.clientHeight + 1), "la conversación no llegó a desplazarse");
  assert.deepEqual(await faltasAxe(p, "asistente con la conversación desplazada", "scrollable-region-focusable"), []);
  // Shift+Tab from the message box reaches it, and the arrows then scroll it.
  await caja.focus();
  let llego = false;
  for (let k = 0; k < 8 && !llego; k++) {
    await p.keyboard.press("Shift+Tab");
    llego = await lista.evaluate((el) => el === document.activeElement);
  }
  assert.ok(llego, "el teclado no llega a la conversación");
  const arriba = await lista.evaluate((el) => el.scrollTop);
  await p.keyboard.press("Home");
  await esperarIgual(() => lista.evaluate((el, antes) => el.scrollTop < antes, arriba), true, 5000);
  await chat.getByRole("button", { name: "← Volver atrás" }).click();
});

test("Inicio no se desplaza de lado con la canción al aire en cualquier punto, a cada ancho de la emisora", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (cercaDeMedianoche()) return t.skip("cerca de la medianoche las horas relativas cambian de día");
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  if ((await p.getByRole("button", { name: "Automático", exact: true }).getAttribute("aria-pressed")) !== "true")
    await p.getByRole("button", { name: "Automático", exact: true }).click();
  const barra = p.getByRole("slider", { name: "Posición de la canción" });
  await esperarIgual(() => barra.getAttribute("tabindex"), "0", 30000);
  const fallas: string[] = [];
  for (const [ancho, alto] of [
    [1150, 680],
    [1400, 860],
    [1920, 1080],
  ]) {
    await p.setViewportSize({ width: ancho, height: alto });
    for (const punto of [0.5, 0.95]) {
      // A click on the bar moves the song there, and the ball with it.
      await barra.scrollIntoViewIfNeeded();
      const caja = (await barra.boundingBox())!;
      await p.mouse.click(caja.x + caja.width * punto, caja.y + caja.height / 2);
      await esperarIgual(async () => Number(await barra.getAttribute("aria-valuenow")) >= LARGO_S * punto * 0.9, true, 10000);
      await p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
      const [pide, tiene] = await p.locator(".centro-contenido").evaluate((el) => [el.scrollWidth, el.clientWidth]);
      if (pide > tiene + 1) fallas.push(`${ancho}×${alto}, la canción al ${punto * 100} %: Inicio pide ${pide} px de ancho y tiene ${tiene}`);
    }
  }
  await p.setViewportSize({ width: 1400, height: 860 });
  assert.deepEqual(fallas, []);
});

/** Marks the control, clicks it as WebKit does (the focus stays where it was), and closes what it opened with Escape. */
async function abrirYCerrar(p: Page, control: Locator, menu: Locator): Promise<string> {
  await control.evaluate((el) => (el as HTMLElement).setAttribute("data-prueba-origen", ""));
  await control.dispatchEvent("click");
  await menu.waitFor();
  await esperarIgual(() => menu.evaluate((el) => el.contains(document.activeElement)), true, 3000);
  await p.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  try {
    await esperarIgual(() => p.evaluate(() => document.activeElement?.hasAttribute("data-prueba-origen") ?? false), true, 3000);
    return "";
  } catch {
    return p.evaluate(() => {
      const a = document.activeElement as HTMLElement | null;
      return `«${(a?.getAttribute("aria-label") ?? a?.textContent ?? "").trim()}» (${a?.tagName ?? "nada"})`;
    });
  } finally {
    await control.evaluate((el) => (el as HTMLElement).removeAttribute("data-prueba-origen")).catch(() => {});
  }
}

test("Escape en el menú de una fila devuelve el foco al mismo ⋯ que lo abrió, aunque el clic no le diera el foco", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (cercaDeMedianoche()) return t.skip("cerca de la medianoche las horas relativas cambian de día");
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  const fallas: string[] = [];
  const tabla = p.getByRole("table", { name: "Lista de Programación" });
  await tabla.locator("tbody tr[data-fila]").nth(6).waitFor();
  // Rows of the same title: the second "tres" and the fourth one.
  for (const n of [1, 3]) {
    const fila = tabla.locator("tbody tr[data-fila]", { hasText: "tres" }).nth(n);
    // The focus was elsewhere before the click (the search box).
    await p.getByRole("textbox", { name: "Buscar en la lista" }).focus();
    const quedo = await abrirYCerrar(p, fila.getByRole("button", { name: "Más de tres" }), p.getByRole("menu", { name: "Más acciones de tres" }));
    if (quedo) fallas.push(`Inicio, ⋯ de la fila ${n + 1}.ª de «tres»: el foco quedó en ${quedo}`);
  }
  await p.locator('.menu [data-pantalla="biblioteca"]').click();
  for (const titulo of ["dos", "tres"]) {
    await p.getByRole("searchbox", { name: "Buscar", exact: true }).focus();
    const fila = p.locator("tr", { hasText: titulo }).first();
    const quedo = await abrirYCerrar(p, fila.getByRole("button", { name: /⋯|^Más de/ }).first(), p.getByRole("menu", { name: `Menú de ${titulo}` }));
    if (quedo) fallas.push(`Música, ⋯ de «${titulo}»: el foco quedó en ${quedo}`);
  }
  assert.deepEqual(fallas, []);
  assert.deepEqual(e.errores, []);
});

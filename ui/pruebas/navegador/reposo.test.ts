// The page left on each screen while a song plays in Automático, redrawing every second: nothing
// is written again with the value it already holds. Such a write is work the browser does each
// second for nothing (a song picker whose options were rewritten had its list measured again).
// The screens are read from the menu, so a new one is watched without touching this file.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Entorno, horaPagina, tono } from "./entorno.ts";

const e = new Entorno();

before(async () => {
  await e.iniciar();
  const canciones = await e.importar(Array.from({ length: 3 }, (_, i) => tono(join(e.datos, `reposo${i}.wav`), 300, 300 + 60 * i, 8000)));
  const ahora = new Date();
  // One row due now, the others later: the header, the cards and the list count down each second.
  for (const [i, c] of canciones.entries()) await e.filaDeCancion(horaPagina(ahora, i === 0 ? -2 : 300 * i), c);
});
after(() => e.cerrar());

/** Attribute and text writes that left the value as it was, watched over `ms`, as "<tag.class> attr=value ×n". */
function reescrituras(ms: number): Promise<string[]> {
  return new Promise((ok) => {
    const cuenta = new Map<string, number>();
    const obs = new MutationObserver((registros) => {
      for (const r of registros) {
        const texto = r.type === "characterData";
        const el = (texto ? r.target.parentElement : r.target) as Element | null;
        if (!el || r.oldValue !== (texto ? (r.target as Text).data : el.getAttribute(r.attributeName!))) continue;
        const clase = typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).join(".")}` : "";
        const k = `<${el.tagName.toLowerCase()}${clase}> ${texto ? "texto" : r.attributeName}="${(r.oldValue ?? "").slice(0, 30)}"`;
        cuenta.set(k, (cuenta.get(k) ?? 0) + 1);
      }
    });
    obs.observe(document.body, { subtree: true, attributes: true, attributeOldValue: true, characterData: true, characterDataOldValue: true });
    setTimeout(() => {
      obs.disconnect();
      ok([...cuenta].map(([k, n]) => `${k} ×${n}`));
    }, ms);
  });
}

test("cada segundo de cada pantalla no vuelve a escribir lo que ya estaba", async () => {
  const p = await e.abrir();
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  // Something on air: the screens redraw every second from here on.
  await p.locator(".barra-progreso .niveles").waitFor({ timeout: 30000 });
  const pantallas = await p.locator("nav [data-pantalla]").evaluateAll((l) => l.map((b) => b.getAttribute("data-pantalla")!));
  assert.ok(pantallas.length >= 10, `pocas pantallas en el menú: ${pantallas}`);
  const fallas: string[] = [];
  for (const id of pantallas) {
    await p.locator(`nav [data-pantalla="${id}"]`).click();
    await p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    // Two seconds: at least one whole tick of the clock.
    for (const r of await p.evaluate(reescrituras, 2200)) fallas.push(`${id}: ${r}`);
    // A line that is empty for a moment while its value comes (the next song's card at start-up)
    // is not one that stays: what is still there after a while is.
    await p.waitForFunction(`(${textosVacios})().length === 0`, null, { timeout: 10000 }).catch(() => undefined);
    for (const r of await p.evaluate(textosVacios)) fallas.push(`${id}: ${r}`);
  }
  assert.deepEqual(fallas, []);
  assert.deepEqual(e.errores, []);
});

/**
 * Empty texts on the page, as "<tag.class> texto vacío ×n". The renderer writes an empty text again
 * on every redraw of what holds it, whatever made it redraw, so a screen draws nothing there
 * instead.
 */
function textosVacios(): string[] {
  const cuenta = new Map<string, number>();
  const w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = w.nextNode(); n; n = w.nextNode()) {
    const el = n.parentElement;
    if ((n as Text).data !== "" || !el) continue;
    const k = `<${el.tagName.toLowerCase()}${typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).join(".")}` : ""}> texto vacío`;
    cuenta.set(k, (cuenta.get(k) ?? 0) + 1);
  }
  return [...cuenta].map(([k, n]) => `${k} ×${n}`);
}

/**
 * What changed on the page over `ms` outside a box that keeps its changes to itself: a text whose
 * box has no size and layout containment makes the browser lay out the page around it; a moved bar
 * is fine when it moves by transform alone. As "<tag.class> what ×n".
 */
function cambiosSueltos(ms: number): Promise<string[]> {
  return new Promise((ok) => {
    const cuenta = new Map<string, number>();
    const contenida = (el: Element | null) => {
      for (let e = el; e; e = e.parentElement) {
        const c = getComputedStyle(e).contain;
        if (c === "strict" || (c.includes("size") && c.includes("layout"))) return true;
      }
      return false;
    };
    const nombre = (el: Element) => `<${el.tagName.toLowerCase()}${typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).join(".")}` : ""}>`;
    const obs = new MutationObserver((registros) => {
      for (const r of registros) {
        const el = (r.type === "characterData" ? r.target.parentElement : r.target) as Element | null;
        if (!el) continue;
        let k: string | null = null;
        if (r.type === "characterData") k = contenida(el) ? null : `${nombre(el)} texto`;
        else if (r.type === "childList") k = contenida(el) ? null : `${nombre(el)} hijos`;
        else if (r.attributeName === "style") {
          const s = (el as HTMLElement).style;
          k = s.length === 1 && s.transform ? null : `${nombre(el)} style="${el.getAttribute("style")}"`;
        } else if (r.attributeName === "class" && el.parentElement?.classList.contains("lineas-giro")) {
          // A line of the next song's card taking its turn: all share one place, only which is visible changes.
          k = null;
        } else if (!["aria-valuenow", "stroke-dasharray", "data-molde"].includes(r.attributeName!)) k = `${nombre(el)} ${r.attributeName}`;
        if (k) cuenta.set(k, (cuenta.get(k) ?? 0) + 1);
      }
    });
    obs.observe(document.body, { subtree: true, attributes: true, characterData: true, childList: true });
    setTimeout(() => {
      obs.disconnect();
      ok([...cuenta].map(([k, n]) => `${k} ×${n}`));
    }, ms);
  });
}

test("cada segundo de Inicio cambia solo cajas que no hacen rehacer la página", async () => {
  const p = await e.abrir();
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.locator(".barra-progreso .niveles").waitFor({ timeout: 30000 });
  await p.locator('nav [data-pantalla="dashboard"]').click();
  // The cards' first moments (the large card of a new song) are over before the watch starts.
  await p.locator('[data-tarjeta="duracion"]').waitFor({ timeout: 30000 });
  assert.deepEqual(await p.evaluate(cambiosSueltos, 3200), []);
  assert.deepEqual(e.errores, []);
});

// Color contrast (WCAG 2 AA) in whatever state a browser test brings the page to, not only in the
// states the accessibility suite walks on purpose: before each action a test takes on a page (a
// click, a key, a fill…) and when it closes, axe-core's color-contrast rule judges the page as it
// stands then. Each failing element is one line naming the action that was about to be taken.
import { createRequire } from "node:module";
import type { Locator, Page } from "playwright-core";

const axeCore = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

/**
 * axe-core's WCAG 2 A and AA rules (or the one rule named) on the page as it stands: one line per
 * failing element. axe judges a text's colour where it is drawn, so what lies outside the window
 * (below the fold of a settings page, further down a list) is never judged where it stands: every
 * scrolling area is walked a window at a time, its colours judged at each step, and put back.
 */
export async function faltasAxe(p: Page, donde: string, regla?: string): Promise<string[]> {
  if (!(await p.evaluate(() => "axe" in window))) await p.addScriptTag({ path: axeCore });
  const r = await p.evaluate(async (regla) => {
    type Resultado = { violations: { id: string; nodes: { target: string[]; failureSummary: string }[] }[] };
    const axe = (window as unknown as { axe: { run: (c: Document, o: object) => Promise<Resultado> } }).axe;
    const lineas = new Set<string>();
    const correr = async (runOnly: object) => {
      const res = await axe.run(document, { runOnly, resultTypes: ["violations"] });
      for (const v of res.violations) for (const n of v.nodes) lineas.add(`${v.id} ${n.target.join(" ")}: ${n.failureSummary.replace(/\s+/g, " ")}`);
    };
    await correr(regla ? { type: "rule", values: [regla] } : { type: "tag", values: ["wcag2a", "wcag2aa"] });
    if (regla && regla !== "color-contrast") return [...lineas];
    const raiz = document.scrollingElement ?? document.documentElement;
    const desplazables = [raiz, ...document.querySelectorAll<HTMLElement>("body *")].filter(
      (el) =>
        el.scrollHeight > el.clientHeight + 1 &&
        el.getClientRects().length > 0 &&
        (el === raiz || /(auto|scroll)/.test(getComputedStyle(el).overflowY)),
    );
    const dibujado = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    const antes = desplazables.map((el) => el.scrollTop);
    for (const el of desplazables) {
      const paso = Math.max(40, el.clientHeight - 40);
      for (let y = paso; y < el.scrollHeight - 1; y += paso) {
        el.scrollTop = y;
        if (el !== raiz) el.scrollIntoView({ block: "nearest" });
        await dibujado();
        await correr({ type: "rule", values: ["color-contrast"] });
      }
    }
    desplazables.forEach((el, i) => (el.scrollTop = antes[i]));
    return [...lineas];
  }, regla);
  return r.map((l) => `${donde}: ${l}`);
}

const ACCIONES = ["click", "dblclick", "fill", "selectOption", "check", "uncheck", "setChecked", "press", "pressSequentially", "hover", "tap", "dragTo"] as const;

/** The judge the actions report to: the latest one made (one program and browser per test file). */
let activa: VigiaContraste | null = null;

/**
 * Judges contrast before every action on a Locator of any page the test drives, keeping what fails
 * in `faltas`, once per element and text. `revisarAhora` judges a page on demand (a test's last
 * state, before it closes).
 */
export class VigiaContraste {
  readonly faltas: string[] = [];
  private vistas = new Set<string>();
  private ocupado = false;

  constructor(p: Page) {
    activa = this;
    const proto = Object.getPrototypeOf(p.locator("html")) as Record<string, unknown> & { __vigiaContraste?: boolean };
    if (proto.__vigiaContraste) return;
    proto.__vigiaContraste = true;
    for (const nombre of ACCIONES) {
      const original = proto[nombre];
      if (typeof original !== "function") continue;
      proto[nombre] = async function (this: Locator, ...args: unknown[]) {
        await activa?.revisarAhora(this.page(), `antes de ${nombre} en ${String(this)}`);
        return (original as (...a: unknown[]) => unknown).apply(this, args);
      };
    }
  }

  async revisarAhora(p: Page, donde: string): Promise<void> {
    // A check runs a script in the page; one at a time.
    if (this.ocupado || p.isClosed()) return;
    this.ocupado = true;
    try {
      for (const l of await faltasAxe(p, donde, "color-contrast")) {
        const clave = l.slice(donde.length);
        if (this.vistas.has(clave)) continue;
        this.vistas.add(clave);
        this.faltas.push(l);
      }
    } catch {
      // The page navigated or closed meanwhile: the state it left is judged at the next action.
    } finally {
      this.ocupado = false;
    }
  }
}

// The keyboard on the page: links that jump past long stretches, and the layers that open over
// it. Every dialog and every menu is one of these layers, and behaves the same way whoever opens
// it: it takes the focus when it appears, Tab and Shift+Tab go round inside the topmost one,
// Escape closes it, and when it closes the focus goes back to what opened it. A menu also moves
// with the arrow keys. Dialogs and menus render through `CajaDialogo` and `CajaMenu` only, so no
// panel can open without this behaviour.
import type { ComponentChildren, HTMLAttributes } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";

const ENFOCABLES =
  'a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
const OPCIONES = '[role="menuitem"]:not([disabled]), [role="menuitemcheckbox"]:not([disabled]), [role="menuitemradio"]:not([disabled])';

/**
 * Where the focus goes back: the element, and its name and place among the controls of that name,
 * to find it again if a redraw replaced it.
 */
interface Origen {
  el: HTMLElement;
  nombre: string;
  lugar: number;
}

interface Capa {
  el: HTMLElement | null;
  cerrar: (() => void) | null;
  menu: boolean;
  origen: Origen | null;
}

/** The open layers, oldest first: the keys belong to the last one. */
const pila: Capa[] = [];

const visible = (el: HTMLElement) => el.getClientRects().length > 0;

/** What the keyboard can reach: hidden parts of the layer are skipped. */
function enfocables(dentro: ParentNode): HTMLElement[] {
  return [...dentro.querySelectorAll<HTMLElement>(ENFOCABLES)].filter((el) => el.tabIndex >= 0 && visible(el));
}

function opciones(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>(OPCIONES)].filter(visible);
}

function nombreDe(el: HTMLElement): string {
  return (el.getAttribute("aria-label") ?? el.textContent ?? "").trim();
}

const mismoNombre = (raiz: ParentNode, tag: string, nombre: string) => [...raiz.querySelectorAll<HTMLElement>(tag)].filter((x) => nombreDe(x) === nombre);

function origenDe(el: HTMLElement): Origen {
  const nombre = nombreDe(el);
  return { el, nombre, lugar: nombre ? mismoNombre(document, el.tagName, nombre).indexOf(el) : -1 };
}

const usable = (el: HTMLElement) => el.isConnected && visible(el) && !(el as HTMLButtonElement).disabled;

/**
 * The control that last had the focus. When it goes away (a redraw removes it, it is disabled
 * while its work runs) the focus drops to the page's body: what opens next starts from it, and
 * if it comes back usable while the focus is still on the body, it takes the focus again.
 */
let ultimo: Origen | null = null;
let pendiente: HTMLElement | null = null;

const enElCuerpo = () => !document.activeElement || document.activeElement === document.body;

/**
 * The control last clicked without taking the focus: WebKit (the station's own window) focuses no
 * button it clicks, so a layer that click opens comes from it, not from what has the focus.
 */
let clicado: HTMLElement | null = null;
const CONTROLES = 'button, [role="button"], a[href], [role="menuitem"], [role="tab"]';

/**
 * What opened the layer that opens now: the control just clicked, else what has the focus. An
 * option of an open menu closes with the menu: what opened the menu stands in for it.
 */
function origenActual(): Origen | null {
  const clic = clicado;
  clicado = null;
  const a = clic?.isConnected ? clic : document.activeElement;
  if (!(a instanceof HTMLElement) || a === document.body) return ultimo && !usable(ultimo.el) ? ultimo : null;
  for (let i = pila.length - 1; i >= 0; i--) {
    const c = pila[i];
    if (c.menu && c.el?.contains(a)) return c.origen;
  }
  return ultimo?.el === a ? ultimo : origenDe(a);
}

/** The focus was lost with the layer (it sits on the page's body), or it is still where it was. */
const focoPerdido = (capa: HTMLElement | null) => {
  const a = document.activeElement;
  return !a || a === document.body || !a.isConnected || (capa !== null && capa.contains(a));
};

/**
 * Gives the focus back. A redraw may have replaced what opened the layer (a button that changes
 * while its form is open): the control with the same name takes its place, outside every layer
 * but the one that is now on top.
 */
function devolver(origen: Origen | null): boolean {
  if (!origen) return false;
  if (origen.el.isConnected) {
    if (!usable(origen.el)) {
      // Busy for now (disabled while its work runs): it takes the focus when it is usable again.
      pendiente = origen.el;
      return true;
    }
    origen.el.focus();
    return document.activeElement === origen.el;
  }
  if (!origen.nombre) return false;
  const arriba = pila.length ? pila[pila.length - 1].el : null;
  const iguales = mismoNombre(arriba ?? document, origen.el.tagName, origen.nombre).filter(
    (el) => usable(el) && (arriba !== null || !el.closest('[role="dialog"], [role="alertdialog"], [role="menu"]')),
  );
  const igual = iguales[Math.min(Math.max(origen.lugar, 0), iguales.length - 1)];
  igual?.focus();
  return !!igual;
}

function entrar(capa: Capa): void {
  const el = capa.el;
  if (!el || el.contains(document.activeElement)) return;
  if (capa.menu) {
    const primera = opciones(el)[0];
    if (primera) return primera.focus();
  } else {
    const lista = enfocables(el);
    const destino = lista.find((x) => x.matches("input, select, textarea")) ?? lista[0];
    if (destino) return destino.focus();
  }
  if (!el.hasAttribute("tabindex")) el.tabIndex = -1;
  el.focus();
}

function tecla(e: KeyboardEvent): void {
  const capa = pila[pila.length - 1];
  if (!capa?.el || e.defaultPrevented) return;
  if (e.key === "Escape") {
    if (!capa.cerrar) return;
    e.preventDefault();
    e.stopPropagation();
    capa.cerrar();
    return;
  }
  if (e.key !== "Tab") return;
  if (capa.menu && capa.cerrar) {
    // Tab leaves a menu: it closes and the focus is back on what opened it.
    e.preventDefault();
    capa.cerrar();
    return;
  }
  const lista = enfocables(capa.el);
  if (lista.length === 0) {
    e.preventDefault();
    return;
  }
  const i = lista.indexOf(document.activeElement as HTMLElement);
  const fuera = i < 0;
  if (e.shiftKey ? fuera || i === 0 : fuera || i === lista.length - 1) {
    e.preventDefault();
    (e.shiftKey ? lista[lista.length - 1] : lista[0]).focus();
  }
}

function teclaMenu(e: KeyboardEvent): void {
  const menu = e.currentTarget as HTMLElement;
  const lista = opciones(menu);
  if (lista.length === 0) return;
  const i = lista.indexOf(document.activeElement as HTMLElement);
  let j: number;
  if (e.key === "ArrowDown") j = i < 0 ? 0 : (i + 1) % lista.length;
  else if (e.key === "ArrowUp") j = i < 0 ? lista.length - 1 : (i - 1 + lista.length) % lista.length;
  else if (e.key === "Home") j = 0;
  else if (e.key === "End") j = lista.length - 1;
  else return;
  e.preventDefault();
  lista[j].focus();
}

/**
 * The layer's life: in the stack from the moment its element is in the page until it leaves it.
 * The focus goes back as the layer leaves (a menu's option may open a dialog in the same redraw,
 * and that dialog must find the focus on what opened the menu), and once more after the redraw
 * in case what opened it was replaced.
 */
function useCapa<T extends HTMLElement = HTMLDivElement>(cerrar: (() => void) | null, menu: boolean, enPila = true) {
  const capa = useRef<Capa>({ el: null, cerrar, menu, origen: null }).current;
  capa.cerrar = cerrar;
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    if (!ref.current) return;
    capa.el = ref.current;
    capa.origen = origenActual();
    if (enPila) pila.push(capa);
    entrar(capa);
    return () => {
      const i = pila.indexOf(capa);
      if (i >= 0) pila.splice(i, 1);
      const el = capa.el;
      capa.el = null;
      // Only the top layer hands the focus back: one under it keeps what it had.
      if ((enPila && i !== pila.length) || !focoPerdido(el)) return;
      if (!devolver(capa.origen) || !capa.origen?.el.isConnected)
        setTimeout(() => {
          if (!focoPerdido(null) || devolver(capa.origen)) return;
          // What opened it is gone for good: the layer under it, else the screen, never the body.
          const arriba = pila[pila.length - 1];
          if (arriba?.el?.isConnected) entrar(arriba);
          else document.querySelector<HTMLElement>(".centro-contenido")?.focus({ preventScroll: true });
        }, 0);
    };
  }, []);
  return ref;
}

/**
 * A form shown in place of the button that opened it (an editor that takes the page, a picker
 * that takes its button's place): it takes the focus as it appears and, when it goes, gives it
 * back to that button (drawn again) or to what had it before. Tab and Escape stay the page's.
 */
export function useEnLugarDe<T extends HTMLElement>() {
  return useCapa<T>(null, false, false);
}

type PropsCaja = Omit<HTMLAttributes<HTMLDivElement>, "ref" | "role"> & { children?: ComponentChildren };

/**
 * A dialog: `cerrar` is what Escape does (its Cancel or Close); null only where nothing is under
 * the dialog to go back to (the shift's sign-in, the users list that could not be read).
 */
export function CajaDialogo(props: PropsCaja & { cerrar: (() => void) | null; alerta?: boolean }) {
  const { cerrar, alerta, children, ...resto } = props;
  const ref = useCapa(cerrar, false);
  return (
    <div {...resto} ref={ref} role={alerta ? "alertdialog" : "dialog"}>
      {children}
    </div>
  );
}

/** A menu: its options are `role="menuitem"`; the arrows, Home and End move among them. */
export function CajaMenu(props: PropsCaja & { cerrar: () => void }) {
  const { cerrar, children, onKeyDown, ...resto } = props;
  const ref = useCapa(cerrar, true);
  return (
    <div
      {...resto}
      ref={ref}
      role="menu"
      onKeyDown={(e) => {
        teclaMenu(e);
        if (typeof onKeyDown === "function") onKeyDown(e);
      }}
    >
      {children}
    </div>
  );
}

/** A click on nothing in particular leaves the focus on the body on purpose. */
function alPulsar(): void {
  ultimo = null;
  pendiente = null;
}

function alClicar(e: MouseEvent): void {
  const control = e.target instanceof Element ? e.target.closest<HTMLElement>(CONTROLES) : null;
  clicado = control && control !== document.activeElement ? control : null;
}

function alEntrar(e: FocusEvent): void {
  clicado = null;
  pendiente = null;
  if (e.target instanceof HTMLElement && e.target !== document.body) ultimo = origenDe(e.target);
}

/**
 * After each redraw: a control that went busy with the focus gets it back once usable, and an open
 * layer that lost the focus takes it again.
 */
function alCambiar(): void {
  if (!enElCuerpo()) return;
  // While a layer is open the focus never drops out of it: a control it held went away.
  const arriba = pila[pila.length - 1];
  if (arriba?.el?.isConnected) return entrar(arriba);
  if (!pendiente && ultimo?.el.isConnected && !usable(ultimo.el)) pendiente = ultimo.el;
  if (!pendiente) return;
  if (!pendiente.isConnected) pendiente = null;
  else if (usable(pendiente)) pendiente.focus({ preventScroll: true });
}

/** The keys of the layers, and the focus that a redraw took away, while the page lives. */
export function useTecladoEnCapas(): void {
  useEffect(() => {
    document.addEventListener("keydown", tecla);
    document.addEventListener("focusin", alEntrar);
    document.addEventListener("mousedown", alPulsar, true);
    document.addEventListener("click", alClicar, true);
    const observador = new MutationObserver(alCambiar);
    observador.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled", "hidden"] });
    return () => {
      document.removeEventListener("keydown", tecla);
      document.removeEventListener("focusin", alEntrar);
      document.removeEventListener("mousedown", alPulsar, true);
      document.removeEventListener("click", alClicar, true);
      observador.disconnect();
    };
  }, []);
}

/**
 * A link seen only while it has the focus, for keyboard users: it moves the focus to the first
 * control of what `destino` finds (the bottom bar, what comes after a long list).
 */
export function Saltar(props: { texto: string; destino: () => Element | null | undefined }) {
  return (
    <a
      class="saltar"
      href="#"
      onClick={(e) => {
        e.preventDefault();
        const d = props.destino();
        if (d) enfocables(d)[0]?.focus();
      }}
    >
      {props.texto}
    </a>
  );
}

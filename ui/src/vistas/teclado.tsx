// The keyboard on the page: links that jump past long stretches, and the overlays. An overlay
// covers the page, so while one is open the typing and the Tab key belong to it: it takes the
// focus when it appears (its first field, else its first control), Tab and Shift+Tab go round
// inside the topmost one, and when it closes the focus goes back where it was.
import { useEffect } from "preact/hooks";

const CAPAS = ".capa-dialogo, .capa-entrada";
const ENFOCABLES =
  'a[href], button:not([disabled]), input:not([disabled]):not([type=hidden]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function capaDeArriba(): HTMLElement | null {
  const capas = document.querySelectorAll<HTMLElement>(CAPAS);
  return capas.length ? capas[capas.length - 1] : null;
}

/** What the keyboard can reach: hidden parts of the overlay are skipped. */
function enfocables(dentro: ParentNode): HTMLElement[] {
  return [...dentro.querySelectorAll<HTMLElement>(ENFOCABLES)].filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0);
}

function entrar(capa: HTMLElement): void {
  if (capa.contains(document.activeElement)) return;
  const lista = enfocables(capa);
  const destino = lista.find((el) => el.matches("input, select, textarea")) ?? lista[0];
  if (destino) destino.focus();
  else {
    capa.tabIndex = -1;
    capa.focus();
  }
}

/** Watches the overlays while the page lives. */
export function useTecladoEnCapas(): void {
  useEffect(() => vigilarCapas(), []);
}

function vigilarCapas(): () => void {
  let abierta: HTMLElement | null = null;
  let antes: HTMLElement | null = null;
  const revisar = () => {
    const capa = capaDeArriba();
    if (capa === abierta) return;
    if (capa) {
      if (!abierta) antes = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      entrar(capa);
    } else if (antes?.isConnected && (document.activeElement === document.body || !document.activeElement)) {
      antes.focus();
      antes = null;
    }
    abierta = capa;
  };
  const observador = new MutationObserver(revisar);
  observador.observe(document.body, { childList: true, subtree: true });
  const tecla = (e: KeyboardEvent) => {
    if (e.key !== "Tab") return;
    const capa = capaDeArriba();
    if (!capa) return;
    const lista = enfocables(capa);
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
  };
  document.addEventListener("keydown", tecla, true);
  revisar();
  return () => {
    observador.disconnect();
    document.removeEventListener("keydown", tecla, true);
  };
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

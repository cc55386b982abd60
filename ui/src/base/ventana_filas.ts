// Long tables draw only the rows near what the operator sees; two spacer rows keep the table's
// full height, so the scroll bar and the scrolling itself stay those of the whole list.
import type { RefObject } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

/** Up to this many rows all are drawn (the rest are two spacer rows). */
export const FILAS_SIN_VENTANA = 120;

/**
 * The rows to draw of a long list of rows `altoFila` px high: those that show with the body's top
 * `arriba` px above the top of a view `alto` px high, plus a margin on each side.
 */
export function ventanaFilas(total: number, arriba: number, alto: number, altoFila: number, margen = 20): { desde: number; hasta: number } {
  if (total <= FILAS_SIN_VENTANA) return { desde: 0, hasta: total };
  const primera = Math.floor(Math.max(0, arriba) / altoFila);
  const ultima = Math.ceil((Math.max(0, arriba) + Math.max(alto, altoFila)) / altoFila);
  const desde = Math.max(0, Math.min(total, primera) - margen);
  return { desde, hasta: Math.min(total, Math.max(desde, ultima + margen)) };
}

export interface Ventana {
  /** How far the body's top lies above the top of what shows (negative when below it). */
  arriba: number;
  /** The height of what shows. */
  alto: number;
  /** The drawn rows' mean height. */
  altoFila: number;
}

/** Where a table body stands against the window and every box around it that clips. */
function medir(cuerpo: HTMLTableSectionElement, altoFila: number): Ventana {
  const r = cuerpo.getBoundingClientRect();
  let arriba = 0;
  let abajo = window.innerHeight;
  for (let e = cuerpo.parentElement; e && e !== document.body; e = e.parentElement) {
    if (getComputedStyle(e).overflowY === "visible") continue;
    const q = e.getBoundingClientRect();
    arriba = Math.max(arriba, q.top);
    abajo = Math.min(abajo, q.bottom);
  }
  const filas = [...cuerpo.rows].filter((f) => !f.hasAttribute("aria-hidden"));
  if (filas.length > 0) {
    const alto = filas[filas.length - 1].getBoundingClientRect().bottom - filas[0].getBoundingClientRect().top;
    if (alto > 0) altoFila = alto / filas.length;
  }
  return { arriba: Math.round(arriba - r.top), alto: Math.max(0, Math.round(abajo - arriba)), altoFila };
}

/**
 * The view of a long table body, measured again on any scroll, on resize and after each drawing;
 * it changes only by a few rows' worth, so small scrolls draw nothing new.
 */
export function useVentanaFilas(cuerpo: RefObject<HTMLTableSectionElement | null>, altoInicial: number): Ventana {
  const [ventana, setVentana] = useState<Ventana>({ arriba: 0, alto: 800, altoFila: altoInicial });
  const actualizar = useRef(() => {});
  actualizar.current = () => {
    const t = cuerpo.current;
    if (!t) return;
    const v = medir(t, ventana.altoFila);
    const quieto =
      Math.abs(v.arriba - ventana.arriba) < v.altoFila * 3 && Math.abs(v.alto - ventana.alto) < v.altoFila && Math.abs(v.altoFila - ventana.altoFila) < 0.5;
    if (!quieto) setVentana(v);
  };
  useEffect(() => actualizar.current());
  useEffect(() => {
    const f = () => actualizar.current();
    document.addEventListener("scroll", f, { capture: true, passive: true });
    window.addEventListener("resize", f);
    return () => {
      document.removeEventListener("scroll", f, { capture: true });
      window.removeEventListener("resize", f);
    };
  }, []);
  return ventana;
}

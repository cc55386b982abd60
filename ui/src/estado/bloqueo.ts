// Controls tied to a switchable function: greyed with a lock, their clicks swallowed.
import { mostrarAviso } from "./aviso.ts";
import { avisoBloqueo, tooltipBloqueo } from "./funciones.ts";
import { razon } from "./sesion.ts";

export interface AtributosBloqueo {
  "data-bloqueado"?: string;
  title?: string;
  onClickCapture?: (e: Event) => void;
  onDblClickCapture?: (e: Event) => void;
  onMouseDownCapture?: (e: Event) => void;
  onPointerDownCapture?: (e: Event) => void;
}

/** Attributes for a control of the function `id`: none while it is on. */
export function atributosBloqueo(id: string): AtributosBloqueo {
  const r = razon(id);
  if (!r) return {};
  const tragar = (e: Event) => {
    e.preventDefault();
    e.stopPropagation();
  };
  return {
    "data-bloqueado": "1",
    title: tooltipBloqueo(r),
    onClickCapture: (e: Event) => {
      tragar(e);
      mostrarAviso(avisoBloqueo(id, r));
    },
    onDblClickCapture: tragar,
    onMouseDownCapture: tragar,
    onPointerDownCapture: tragar,
  };
}

// Controls tied to a switchable function: greyed with a lock, their clicks swallowed.
import { mostrarAviso } from "../aviso.ts";
import { avisoBloqueo, tooltipBloqueo } from "../funciones.ts";
import { razon } from "../sesion.ts";

export interface AtributosBloqueo {
  "data-bloqueado"?: string;
  title?: string;
  onClickCapture?: (e: Event) => void;
  onDblClickCapture?: (e: Event) => void;
  onMouseDownCapture?: (e: Event) => void;
  onPointerDownCapture?: (e: Event) => void;
}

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

export function PaginaBloqueo(props: { titulo: string; razon: string; alApiKey: boolean; onIr: () => void }) {
  return (
    <div class="bloqueo">
      <div class="bloqueo-candado">🔒</div>
      <h2>{props.titulo} está apagada</h2>
      <p>{props.razon}.</p>
      <button class="boton" onClick={props.onIr}>
        {props.alApiKey ? "✦ Poner mi API key" : "🧩 Ir a Configuración → Funciones"}
      </button>
    </div>
  );
}

export function NoDisponible(props: { icono?: string; titulo: string }) {
  return (
    <div class="no-disponible">
      {props.icono ? <div class="no-disponible-icono">{props.icono}</div> : null}
      <h2>{props.titulo}</h2>
      <p>Todavía no está disponible en esta versión de ORQUIL.</p>
    </div>
  );
}

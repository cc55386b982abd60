// A destructive button that asks for a second click: the first one only arms it.
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";

export function DosClics(props: {
  texto: ComponentChildren;
  confirmar: ComponentChildren;
  etiqueta?: string;
  clase?: string;
  conCancelar?: boolean;
  /** Its role where it stands among others' (an option of a menu). */
  rol?: "menuitem";
  disabled?: boolean;
  accion: () => void;
}) {
  const [armado, setArmado] = useState(false);
  if (!armado)
    return (
      <button class={props.clase ?? "boton mini secundario"} role={props.rol} aria-label={props.etiqueta} disabled={props.disabled} onClick={() => setArmado(true)}>
        {props.texto}
      </button>
    );
  return (
    <span class="dos-clics">
      <button
        class="boton mini peligro"
        role={props.rol}
        onClick={() => {
          setArmado(false);
          props.accion();
        }}
      >
        {props.confirmar}
      </button>
      {props.conCancelar !== false ? (
        <button class="boton mini secundario" role={props.rol} onClick={() => setArmado(false)}>
          Cancelar
        </button>
      ) : null}
    </span>
  );
}

// A choice of one library item for the planning and sales editors. A large library is not poured
// into one list: above 300 items a search field narrows it (title and artist, without accents) and
// the list shows at most 300 matches, always keeping the item already chosen.
import { useSignal } from "@preact/signals";
import { useMemo } from "preact/hooks";
import type { Cancion } from "../estado/cancion.ts";
import { MAX_OPCIONES, opcionesVisibles } from "../estado/elegir_cancion.ts";
import { claveTexto } from "../base/textos.ts";
import { Etiquetado } from "./campos.tsx";
import { useEnLugarDe } from "./teclado.tsx";

export function ElegirCancion(props: {
  etiqueta: string;
  /** The label is shown above the list; otherwise it is the list's accessible name only. */
  visible?: boolean;
  primera?: string;
  canciones: Cancion[];
  valor: number | null;
  texto: (c: Cancion) => string;
  onElegir: (id: number | null) => void;
  onCerrar?: () => void;
}) {
  const busqueda = useSignal("");
  // One that can be closed stands in for the button that opened it.
  const vuelta = useEnLugarDe<HTMLSpanElement>();
  const claves = useMemo(() => props.canciones.map((c) => claveTexto(`${c.titulo} ${c.artista}`)), [props.canciones]);
  const lista = opcionesVisibles(props.canciones, claves, busqueda.value, props.valor);
  const grande = props.canciones.length > MAX_OPCIONES;
  const control = (id?: string) => (
    <span class="elegir-cancion" ref={props.onCerrar ? vuelta : undefined}>
      {grande ? (
        <input
          class="campo"
          type="search"
          placeholder="Buscar..."
          aria-label={`Buscar: ${props.etiqueta}`}
          value={busqueda.value}
          onInput={(e) => (busqueda.value = e.currentTarget.value)}
        />
      ) : null}
      <select
        id={id}
        class="campo"
        aria-label={id ? undefined : props.etiqueta}
        value={props.valor === null ? "" : String(props.valor)}
        onChange={(e) => {
          const v = e.currentTarget.value;
          props.onElegir(v ? Number(v) : null);
          props.onCerrar?.();
        }}
      >
        {props.primera !== undefined || props.valor === null ? <option value="">{props.primera ?? props.etiqueta}</option> : null}
        {lista.map((c) => (
          <option key={c.id} value={c.id}>
            {props.texto(c)}
          </option>
        ))}
      </select>
      {props.onCerrar ? (
        <button class="mini-boton" title="Cerrar" onClick={props.onCerrar}>
          ✕
        </button>
      ) : null}
    </span>
  );
  return props.visible ? <Etiquetado etiqueta={props.etiqueta}>{(id) => control(id)}</Etiquetado> : control();
}

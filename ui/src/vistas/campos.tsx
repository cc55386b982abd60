// Small form pieces of the planning and sales screens: each field is named by its visible label,
// editors are dialogs holding their title, tabs are buttons that say which one is open.
import type { ComponentChildren, JSX } from "preact";
import { useId } from "preact/hooks";
import { CajaDialogo } from "./teclado.tsx";
import { DIAS_SEMANA, nombreColor, PALETA } from "../base/textos.ts";

export function Etiquetado(props: { etiqueta: string; children: (id: string) => JSX.Element; clase?: string }) {
  const id = useId();
  return (
    <div class={`campo-etiquetado ${props.clase ?? ""}`}>
      <label for={id}>{props.etiqueta}</label>
      {props.children(id)}
    </div>
  );
}

export function CampoTexto(props: {
  etiqueta: string;
  valor: string;
  onCambio: (v: string) => void;
  max?: number;
  placeholder?: string;
  lineas?: number;
  onBlur?: () => void;
  tipo?: string;
}) {
  return (
    <Etiquetado etiqueta={props.etiqueta}>
      {(id) =>
        props.lineas ? (
          <textarea
            id={id}
            class="campo"
            rows={props.lineas}
            maxLength={props.max}
            placeholder={props.placeholder}
            value={props.valor}
            onInput={(e) => props.onCambio(e.currentTarget.value)}
            onBlur={props.onBlur}
          />
        ) : (
          <input
            id={id}
            class="campo"
            type={(props.tipo ?? "text") as "text"}
            maxLength={props.max}
            placeholder={props.placeholder}
            value={props.valor}
            onInput={(e) => props.onCambio(e.currentTarget.value)}
            onBlur={props.onBlur}
          />
        )
      }
    </Etiquetado>
  );
}

/** A whole number kept within its range; what cannot be read becomes `siNo`. */
export function CampoNumero(props: { etiqueta: string; valor: number; min: number; max?: number; siNo?: number; paso?: number; onCambio: (v: number) => void }) {
  return (
    <Etiquetado etiqueta={props.etiqueta}>
      {(id) => (
        <input
          id={id}
          class="campo campo-numero"
          type="number"
          min={props.min}
          max={props.max}
          step={props.paso ?? 1}
          value={props.valor}
          onChange={(e) => {
            const n = Number(e.currentTarget.value);
            const v = e.currentTarget.value.trim() === "" || !Number.isFinite(n) ? props.siNo ?? props.min : n;
            const r = Math.min(props.max ?? Infinity, Math.max(props.min, props.paso && props.paso < 1 ? v : Math.round(v)));
            props.onCambio(r);
            e.currentTarget.value = String(r);
          }}
        />
      )}
    </Etiquetado>
  );
}

export function CampoSelect<T extends string | number>(props: {
  etiqueta: string;
  valor: T;
  opciones: { valor: T; texto: string }[];
  onCambio: (v: T) => void;
}) {
  return (
    <Etiquetado etiqueta={props.etiqueta}>
      {(id) => (
        <select
          id={id}
          class="campo"
          value={String(props.valor)}
          onChange={(e) => {
            const o = props.opciones.find((x) => String(x.valor) === e.currentTarget.value);
            if (o) props.onCambio(o.valor);
          }}
        >
          {props.opciones.map((o) => (
            <option key={String(o.valor)} value={String(o.valor)}>
              {o.texto}
            </option>
          ))}
        </select>
      )}
    </Etiquetado>
  );
}

export function Casilla(props: { etiqueta: string; valor: boolean; onCambio: (v: boolean) => void }) {
  return (
    <label class="casilla">
      <input type="checkbox" checked={props.valor} onChange={(e) => props.onCambio(e.currentTarget.checked)} />
      {props.etiqueta}
    </label>
  );
}

export function Pestanas<T extends string>(props: { actual: T; pestanas: { id: T; texto: string }[]; onElegir: (id: T) => void }) {
  return (
    <div class="pestanas" role="tablist">
      {props.pestanas.map((p) => (
        <button key={p.id} role="tab" aria-selected={props.actual === p.id} class={`pestana ${props.actual === p.id ? "activa" : ""}`} onClick={() => props.onElegir(p.id)}>
          {p.texto}
        </button>
      ))}
    </div>
  );
}

/** An editor over its screen: `cerrar` is its Cancel, what Escape does. */
export function Dialogo(props: { titulo: string; cerrar: () => void; children: ComponentChildren; clase?: string }) {
  const id = useId();
  return (
    <CajaDialogo class={`tarjeta editor ${props.clase ?? ""}`} aria-labelledby={id} cerrar={props.cerrar}>
      <h3 id={id}>{props.titulo}</h3>
      {props.children}
    </CajaDialogo>
  );
}

/** The screen's status line: the last success or error. */
export function LineaEstado(props: { texto: string }) {
  if (!props.texto) return null;
  return (
    <p class={props.texto.startsWith("⚠") ? "linea-error" : "linea-ok"} role="status">
      {props.texto}
    </p>
  );
}

/** Weekday chips, Monday first, plus the quick choices. */
export function ChipsDias(props: { dias: number[]; onCambio: (d: number[]) => void; rapidos: { texto: string; dias: number[] }[] }) {
  return (
    <div class="fila-botones">
      {DIAS_SEMANA.map(({ dia: d, corto: t }) => {
        const on = props.dias.includes(d);
        return (
          <button key={d} class={`chip ${on ? "activo" : ""}`} aria-pressed={on} onClick={() => props.onCambio(on ? props.dias.filter((x) => x !== d) : [...props.dias, d].sort())}>
            {t}
          </button>
        );
      })}
      {props.rapidos.map((r) => (
        <button key={r.texto} class="chip" onClick={() => props.onCambio(r.dias)}>
          {r.texto}
        </button>
      ))}
    </div>
  );
}

/** "Cancelar" and the editor's save button. */
export function PieEditor(props: { texto: string; onGuardar: () => void; onCerrar: () => void }) {
  return (
    <div class="fila-botones">
      <button class="boton secundario" onClick={props.onCerrar}>
        Cancelar
      </button>
      <button class="boton" onClick={props.onGuardar}>
        {props.texto}
      </button>
    </div>
  );
}

export function SelectorColor(props: { valor: string; onCambio: (c: string) => void }) {
  return (
    <div class="fila-botones" role="group" aria-label="Color">
      {PALETA.map((col) => (
        <button key={col} class={`muestra-color ${props.valor === col ? "activa" : ""}`} title={nombreColor(col)} aria-pressed={props.valor === col} style={{ background: col }} onClick={() => props.onCambio(col)} />
      ))}
    </div>
  );
}

// The entry options of a set of songs or a scheduled playlist: exit time, what to do with what is
// already in the running order, and whether to cut on the hour.
import type { OpcionesProgramar } from "../operaciones/programar.ts";
import { salidaPropuesta } from "../operaciones/programar.ts";
import { reloj } from "../base/reloj.ts";
import { segundoDelDia } from "../base/tiempo.ts";

const MODOS: { id: OpcionesProgramar["modo"]; texto: string; nota: string }[] = [
  { id: "reemplazar", texto: "Quitar lo de ese horario y poner esta:", nota: " se borra lo que había entre la entrada y la salida" },
  { id: "limpiar", texto: "Limpiar toda la programación de hoy", nota: " y dejar solo esta" },
  { id: "meter", texto: "Agregar sin quitar nada:", nota: " lo que había se corre para después" },
];

export function OpcionesEntrada(props: { op: OpcionesProgramar; cambiar: (op: OpcionesProgramar) => void }) {
  const op = props.op;
  const poner = (c: Partial<OpcionesProgramar>) => props.cambiar({ ...op, ...c });
  return (
    <div class="opciones-entrada">
      <div class="fila">
        <label>
          <input
            type="checkbox"
            checked={op.salida !== null}
            onChange={(e) => poner({ salida: e.currentTarget.checked ? salidaPropuesta(segundoDelDia(reloj().ahora())) : null })}
          />{" "}
          Hora de salida:
        </label>
        {op.salida !== null ? (
          <>
            <input class="campo corto" type="time" step={1} aria-label="Hora de salida" value={op.salida} onInput={(e) => poner({ salida: e.currentTarget.value || null })} />
            <span class="tenue"> suena hasta esa hora (la lista se repite en orden si hace falta)</span>
          </>
        ) : (
          <span class="tenue">Sin salida: suena la lista una vez completa.</span>
        )}
      </div>
      <fieldset>
        <legend>¿Qué hacer con lo que ya está en la Lista de Programación?</legend>
        {MODOS.map((m) => (
          <label key={m.id} class="fila">
            <input type="radio" name="modo-entrada" aria-label={m.texto} checked={op.modo === m.id} onChange={() => poner({ modo: m.id })} />
            <b>{m.texto}</b>
            <span class="tenue">{m.nota}</span>
          </label>
        ))}
      </fieldset>
      <label class="fila">
        <input type="checkbox" checked={op.enPunto} onChange={(e) => poner({ enPunto: e.currentTarget.checked })} /> Entrar en punto (corta la canción que esté sonando a la hora de
        entrada)
      </label>
      {op.salida !== null ? (
        <label class="fila">
          <input type="checkbox" checked={op.salidaEnPunto} onChange={(e) => poner({ salidaEnPunto: e.currentTarget.checked })} /> Salir en punto (corta la última canción a la
          hora de salida)
        </label>
      ) : null}
    </div>
  );
}

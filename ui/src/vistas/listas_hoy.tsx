// Today's pending scheduled playlists, above the Inicio list and in the right-hand panel.
import { mostrarAviso } from "../estado/aviso.ts";
import { cambiarProgramadas, programadas } from "../estado/listas.ts";
import { textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { prendida } from "../estado/sesion.ts";
import { fechaLocal } from "../base/tiempo.ts";
import { DosClics } from "./dos_clics.tsx";

export function ListasDeHoy(props: { enPanel?: boolean }) {
  const hoy = fechaLocal(reloj().ahora());
  const de = programadas.value.filter((p) => p.estado === "pendiente" && p.fecha === hoy).sort((a, b) => (a.hora < b.hora ? -1 : a.hora > b.hora ? 1 : 0));
  if (!prendida("listas_programadas") || (de.length === 0 && !props.enPanel)) return null;
  return (
    <section class="listas-hoy" aria-label="📅 Listas que entran hoy">
      {props.enPanel ? null : <b>📅 Listas que entran hoy</b>}
      {de.length === 0 ? <p class="tenue">Ninguna lista programada para hoy.</p> : null}
      <ul>
        {de.map((p) => (
          <li key={p.id} class="fila">
            <span>
              {p.hora.slice(0, 5)} {p.lista_nombre}
              {p.salida ? ` hasta ${p.salida.slice(0, 5)}` : ""}
            </span>
            <DosClics
              texto="✕"
              etiqueta={`Quitar ${p.lista_nombre} de hoy`}
              confirmar="✅ Sí, quitar"
              accion={() => void cambiarProgramadas("eliminar_lista_programada", { id: p.id }).catch((e) => mostrarAviso(`⚠ ${textoError(e)}`))}
            />
          </li>
        ))}
      </ul>
    </section>
  );
}

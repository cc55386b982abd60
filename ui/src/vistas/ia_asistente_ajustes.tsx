// The AI page's last two sections: what the assistant may do, and what it did (with undo).
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { anotarFallo } from "../estado/aviso.ts";
import { avisoAntesDeDeshacer, cargarRegistroIa, deshacerEntrada, registroIa, type EntradaRegistroIA } from "../operaciones/asistente/deshacer.ts";
import { cargarPermisos, fijarPermisos } from "../operaciones/asistente/ejecutores.ts";
import { GRUPOS, HERRAMIENTAS, leerPermisos, type Permisos } from "../operaciones/asistente/herramientas.ts";
import { textoError } from "../puente/puente.ts";
import { prendida } from "../estado/sesion.ts";
import { guardarConfig } from "../estado/documentos.ts";

const MESES = ["ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"];
function momentoCorto(ms: number): string {
  const d = new Date(ms);
  const dos = (n: number) => String(n).padStart(2, "0");
  return `${d.getDate()} ${MESES[d.getMonth()]} ${dos(d.getHours())}:${dos(d.getMinutes())}`;
}

function PaginaPermisos() {
  const p = useSignal<Permisos>(leerPermisos(null));
  const error = useSignal("");
  useEffect(() => {
    cargarPermisos().then(
      (v) => (p.value = v),
      (e) => anotarFallo("Permisos del asistente", e),
    );
  }, []);
  // The assistant's own table follows at once, so the next turn already obeys.
  const guardar = (n: Permisos) => {
    p.value = n;
    fijarPermisos(n);
    guardarConfig("ia_permisos", JSON.stringify(n)).then(
      () => (error.value = ""),
      (e) => (error.value = "⚠ " + textoError(e)),
    );
  };
  const v = p.value;
  return (
    <section>
      <h3>💬 Qué puede hacer el asistente</h3>
      <label class="casilla">
        <input type="checkbox" checked={v.cambios} onChange={(e) => guardar({ ...v, cambios: e.currentTarget.checked })} />
        Puede proponer cambios (siempre te pide que digas que sí antes de hacerlos). Si lo apagas, solo mira y contesta.
      </label>
      {GRUPOS.map((g) => (
        <div key={g.id} class="grupo-herramientas">
          <h4>{g.titulo}</h4>
          {HERRAMIENTAS.filter((h) => h.grupo === g.id).map((h) => {
            const nota = h.cambia && !v.cambios ? " (cambios apagados)" : h.funcion && !prendida(h.funcion) ? " (función apagada)" : "";
            return (
              <label key={h.nombre} class="casilla">
                <input
                  type="checkbox"
                  checked={!v.apagadas.includes(h.nombre)}
                  onChange={(e) =>
                    guardar({ ...v, apagadas: e.currentTarget.checked ? v.apagadas.filter((x) => x !== h.nombre) : [...v.apagadas, h.nombre] })
                  }
                />
                {h.titulo}
                {nota ? <span class="tenue">{nota}</span> : null}
              </label>
            );
          })}
        </div>
      ))}
      {error.value ? <p class="linea-error">{error.value}</p> : null}
    </section>
  );
}

function Entrada(props: { e: EntradaRegistroIA }) {
  const e = props.e;
  const preguntando = useSignal(false);
  return (
    <li class="registro-ia">
      <span class="tenue">{momentoCorto(e.ts_ms)}</span> <b>{e.usuario}</b> {e.detalle}
      {e.deshecho ? (
        <span class="etiqueta">↩ deshecho</span>
      ) : e.deshacer ? (
        preguntando.value ? (
          <span class="confirmar">
            {avisoAntesDeDeshacer(e.herramienta)}¿Deshacer esto?
            <button class="boton mini" onClick={() => void deshacerEntrada(e).finally(() => (preguntando.value = false))}>
              ↩ Sí, deshacer
            </button>
            <button class="boton mini secundario" onClick={() => (preguntando.value = false)}>
              No
            </button>
          </span>
        ) : (
          <button class="boton mini" onClick={() => (preguntando.value = true)}>
            ↩ Deshacer
          </button>
        )
      ) : null}
    </li>
  );
}

function Registro() {
  const leer = () => cargarRegistroIa(100).catch((e) => anotarFallo("Lo que hizo la IA", e));
  useEffect(() => void leer(), []);
  const lista = registroIa.value;
  return (
    <section>
      <div class="fila">
        <h3>📜 Lo que hizo la IA</h3>
        <button class="boton mini" onClick={() => void leer()}>
          ↻ Actualizar
        </button>
      </div>
      {lista.length === 0 ? (
        <p class="tenue">Todavía no ha hecho nada.</p>
      ) : (
        <ul class="lista-registro-ia">
          {lista.map((e) => (
            <Entrada key={e.id} e={e} />
          ))}
        </ul>
      )}
    </section>
  );
}

export function AsistenteAjustes() {
  return (
    <>
      <PaginaPermisos />
      <Registro />
    </>
  );
}

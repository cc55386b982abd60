// The assistant's chat window: the conversation, the read calls as small marks, the proposal
// cards the operator answers, and the spending under the title. Model text is shown as text.
import { signal, useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { avisarError } from "../estado/aviso.ts";
import { asistenteAbierto } from "../estado/dialogos.ts";
import { abrirAjustes, tieneClave } from "../estado/estado.ts";
import { avisoGasto, leerGasto, lineaGasto } from "../operaciones/asistente/contexto.ts";
import {
  cargarConversacion,
  enviar,
  esDeAntes,
  esperando,
  gasto,
  marcarDeshecha,
  mensajes,
  nueva,
  ocupado,
  propuestas,
  responder,
  responderTodas,
  usarEjecutores,
  type LlamadaIA,
  type Mensaje,
  type Propuesta,
} from "../operaciones/asistente/bucle.ts";
import { cuandoSeDeshaga, deshacerPorId } from "../operaciones/asistente/deshacer.ts";
import { cargarPermisos, EJECUTORES_PAGINA } from "../operaciones/asistente/ejecutores.ts";
import { herramienta } from "../operaciones/asistente/herramientas.ts";
import { invocar } from "../puente/puente.ts";
import { esAdmin, razon } from "../estado/sesion.ts";
import { CajaDialogo } from "./teclado.tsx";

const soloMirar = signal(false);

const SUGERENCIAS = [
  "¿Qué está sonando y qué viene?",
  "Pon después de la que suena 3 canciones de adoración",
  "Arma una lista de 20 canciones alegres para la mañana",
  "Pon los pisadores en la programación de hoy",
  "¿Qué retransmisiones hay hoy?",
];

let preparado = false;
/**
 * Each opening reads the permissions and spending again, so a change in the settings counts at
 * once; the first also loads the stored conversation and ties the loop to this page's tools.
 */
function preparar(): void {
  usarEjecutores(EJECUTORES_PAGINA);
  cargarPermisos()
    .then((p) => (soloMirar.value = !p.cambios))
    .catch((e) => avisarError(e));
  invocar("obtener_gasto_ia").then(
    (g) => (gasto.value = g as Record<string, unknown>),
    () => {},
  );
  if (preparado) return;
  preparado = true;
  cuandoSeDeshaga(marcarDeshecha);
  void cargarConversacion();
}

function Tarjeta(props: { llamada: LlamadaIA; propuesta: Propuesta | undefined }) {
  const p = props.propuesta;
  if (!p)
    return (
      <div class="tarjeta-propuesta antes">
        <div class="propuesta-texto">{herramienta(props.llamada.nombre)?.titulo ?? props.llamada.nombre}</div>
        <div class="tenue">De la conversación anterior (mira 📜 Lo que hizo la IA en Configuración)</div>
      </div>
    );
  const id = props.llamada.id;
  return (
    <div class={`tarjeta-propuesta ${p.estado}`} data-propuesta={id}>
      <div class="propuesta-texto">{p.descripcion}</div>
      {p.estado === "pendiente" ? (
        <div class="fila-botones">
          <button class="boton" onClick={() => void responder(id, true)}>
            ✅ Hacerlo
          </button>
          <button class="boton secundario" onClick={() => void responder(id, false)}>
            ✕ No
          </button>
        </div>
      ) : p.estado === "haciendo" ? (
        <div>⏳ Haciéndolo…</div>
      ) : p.estado === "hecha" ? (
        <div class="propuesta-resultado">
          <span>✅ {p.resultado}</span>
          {p.entradaId !== null && !p.resultado.endsWith("↩ deshecho") ? (
            <button class="boton secundario mini" onClick={() => void deshacerPorId(p.entradaId!)}>
              ↩ Deshacer
            </button>
          ) : null}
        </div>
      ) : p.estado === "rechazada" ? (
        <div class="tenue">✕ No se hizo</div>
      ) : (
        <div class="propuesta-error">⚠ {p.resultado}</div>
      )}
    </div>
  );
}

function Burbuja(props: { m: Mensaje }) {
  const m = props.m;
  if (m.rol === "tool") return null;
  const props_ = propuestas.value;
  return (
    <div class={`chat-mensaje ${m.rol === "user" ? "del-locutor" : "de-la-ia"}${m.soloPantalla ? " solo-pantalla" : ""}`}>
      {m.texto ? <div class="chat-texto">{m.texto}</div> : null}
      {m.llamadas.map((l) => {
        const h = herramienta(l.nombre);
        if (h && !h.cambia)
          return (
            <div key={l.id} class="chat-mirada">
              🔎 {h.titulo}
            </div>
          );
        const p = props_.get(l.id);
        // A call refused as not allowed has no card: the model's next words explain it.
        if (!h || (!p && !esDeAntes(l.id))) return null;
        return <Tarjeta key={l.id} llamada={l} propuesta={p} />;
      })}
    </div>
  );
}

function Apagado(props: { motivo: string }) {
  return (
    <div class="chat-apagado">
      <p>🔒 {props.motivo}.</p>
      {esAdmin.value ? (
        tieneClave.value ? (
          <button class="boton" onClick={() => abrirAjustes("funciones")}>
            🧩 Prenderlo en Funciones
          </button>
        ) : (
          <button class="boton" onClick={() => abrirAjustes("ia")}>
            ✦ Configurar la IA
          </button>
        )
      ) : null}
    </div>
  );
}

export function VentanaAsistente() {
  const texto = useSignal("");
  const lista = useRef<HTMLDivElement>(null);
  useEffect(preparar, []);
  const ms = mensajes.value;
  const esperan = esperando.value;
  const busy = ocupado.value;
  useEffect(() => {
    const el = lista.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [ms.length, busy, esperan.length]);

  const motivo = razon("ia_asistente");
  const g = leerGasto(gasto.value);
  const alerta = g ? avisoGasto(g) : "";
  const bloqueada = esperan.length > 0;
  const mandar = () => {
    if (motivo) return;
    if (enviar(texto.value)) texto.value = "";
  };
  return (
    <CajaDialogo class="ventana-asistente" aria-label="💬 Asistente IA" cerrar={() => (asistenteAbierto.value = false)}>
      <div class="chat-cabeza">
        <button class="boton secundario" onClick={() => (asistenteAbierto.value = false)}>
          ← Volver atrás
        </button>
        <h2>
          💬 Asistente IA <span class="etiqueta">En prueba</span>
        </h2>
        <button class="boton secundario" disabled={busy} onClick={nueva}>
          🗑 Nueva
        </button>
      </div>
      {g ? <div class="tenue chat-gasto">{lineaGasto(g)}</div> : null}
      {alerta ? <div class="chat-alerta">{alerta}</div> : null}
      {soloMirar.value ? <div class="chat-nota">La IA solo puede mirar y contestar (los cambios están apagados en Configuración).</div> : null}
      {motivo ? (
        <Apagado motivo={motivo} />
      ) : (
        <>
          {/* The conversation scrolls: the keyboard reaches it to read what scrolled away. */}
          <div class="chat-lista" ref={lista} tabIndex={0} role="log" aria-label="Conversación con la IA">
            {ms.length === 0 ? (
              <div class="chat-vacio">
                <p>Pídele cosas con tus palabras. Mira todo lo que necesite sola; lo que cambie algo te lo propone y tú dices si se hace.</p>
                <div class="chat-sugerencias">
                  {SUGERENCIAS.map((s) => (
                    <button key={s} class="chip" onClick={() => enviar(s)}>
                      {s}
                    </button>
                  ))}
                </div>
              </div>
            ) : (
              ms.map((m, i) => <Burbuja key={`${m.ts}-${i}`} m={m} />)
            )}
            {busy ? <div class="chat-pensando">✦ Pensando…</div> : null}
          </div>
          {esperan.length > 1 ? (
            <div class="fila-botones chat-todas">
              <button class="boton" onClick={() => void responderTodas(true)}>
                ✅ Hacer todo ({esperan.length})
              </button>
              <button class="boton secundario" onClick={() => void responderTodas(false)}>
                ✕ Nada
              </button>
            </div>
          ) : null}
          <div class="chat-entrada">
            <textarea
              aria-label="Mensaje para la IA"
              value={texto.value}
              disabled={bloqueada}
              placeholder={bloqueada ? "Contesta primero lo que propuso la IA (✅ o ✕)" : "Escribe lo que quieres… (Enter para mandar)"}
              onInput={(e) => (texto.value = (e.target as HTMLTextAreaElement).value)}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.shiftKey) {
                  e.preventDefault();
                  mandar();
                }
              }}
            />
            <button class="boton" aria-label="Mandar" disabled={busy || bloqueada || !texto.value.trim()} onClick={mandar}>
              ➤
            </button>
          </div>
        </>
      )}
    </CajaDialogo>
  );
}

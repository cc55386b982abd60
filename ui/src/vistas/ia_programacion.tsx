// The AI proposal of a running order (screen "IA - Programación Inteligente" and the side panel's
// AI tab), the side panel's programming tabs, and the screen "Playlist".
import { useState } from "preact/hooks";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { abrirAsistente } from "../estado/dialogos.ts";
import { abrirAjustes, tieneClave } from "../estado/estado.ts";
import { enVivo, sonandoEnFila } from "../operaciones/en_vivo.ts";
import { pauta } from "../estado/pauta.ts";
import { colorCategoria, iconoCategoria } from "../estado/pauta_filas.ts";
import {
  aplicarPropuesta,
  estadoPropuesta,
  generando,
  generarPropuesta,
  instruccion,
  problemasPropuesta,
  propuesta,
  textoNoCumplen,
} from "../estado/propuesta_ia.ts";
import { reloj } from "../base/reloj.ts";
import { esAdmin, estaAusente, razon } from "../estado/sesion.ts";
import { aHoraMinuto, mss, segundoDelDia } from "../base/tiempo.ts";
import { DosClics } from "./dos_clics.tsx";
import { FormularioFila } from "./pauta_hoy.tsx";

function CandadoIA(props: { razon: string }) {
  const clave = props.razon.includes("API key");
  return (
    <div class="tarjeta candado-ia">
      <h3>🔒 IA desactivada</h3>
      <p>{props.razon}.</p>
      {esAdmin.value ? (
        <button class="boton" onClick={() => abrirAjustes(clave ? "ia" : "funciones")}>
          {clave ? "✦ Poner mi API key" : "🧩 Activarla en Funciones"}
        </button>
      ) : null}
    </div>
  );
}

function Propuesta() {
  const filas = propuesta.value;
  if (!filas) return null;
  const problemas = problemasPropuesta.value;
  return (
    <div class="propuesta-ia">
      {problemas.size > 0 ? <p class="estado-linea">{textoNoCumplen(problemas.size)}</p> : null}
      <table class="tabla" aria-label="Propuesta de la IA">
        <tbody>
          {filas.map((f, i) => (
            <tr key={i}>
              <td>{f.hora}</td>
              <td>
                {f.titulo}
                <div class="tenue">{f.artista}</div>
                {problemas.has(i) ? <div class="aviso-regla">⚠ No cumple las reglas: {problemas.get(i)!.join(" · ")}</div> : null}
              </td>
              <td style={{ color: colorCategoria(f.categoria) }}>{f.categoria}</td>
              <td>{mss(f.duracion)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <DosClics clase="boton" texto="Aplicar esta propuesta a la pauta de hoy" confirmar="✅ Sí, reemplazar la pauta de hoy" accion={() => void aplicarPropuesta()} />
    </div>
  );
}

function Pedido(props: { panel?: boolean }) {
  return (
    <div class="pedido-ia">
      <textarea class="campo" aria-label="Instrucción para la IA" rows={3} value={instruccion.value} onInput={(e) => (instruccion.value = e.currentTarget.value)} />
      <button class="boton" disabled={generando.value} onClick={() => void generarPropuesta()}>
        {generando.value ? "Generando..." : props.panel ? "Generar Programación con IA" : "✨ Generar propuesta con IA"}
      </button>
      {estadoPropuesta.value ? (
        <p class="estado-linea" role="status">
          {estadoPropuesta.value}
        </p>
      ) : null}
      <Propuesta />
    </div>
  );
}

export function PantallaIA() {
  return (
    <div class="pantalla-ia">
      {tieneClave.value ? null : (
        <p class="tarjeta">
          Todavía no está lista la IA (falta la API key o el modelo). Ve a <b>Configuración → Inteligencia Artificial</b>.
        </p>
      )}
      <button class="boton secundario" onClick={abrirAsistente} {...atributosBloqueo("ia_asistente")}>
        💬 Abrir el asistente (pídele cosas con tus palabras)
      </button>
      <Pedido />
    </div>
  );
}

function PestanaIA() {
  const r = razon("ia_programacion");
  if (r) return <CandadoIA razon={r} />;
  const hora = aHoraMinuto(segundoDelDia(reloj().ahora()));
  return (
    <div>
      <div class="fila">
        <button class="chip" onClick={() => (instruccion.value = "Crea una lista con el tema: ")}>
          Crea una lista con el tema:
        </button>
        <button class="chip" onClick={() => (instruccion.value = `Dame una sugerencia de qué poner ahora en la pauta (son las ${hora}).`)}>
          Dame una sugerencia de qué poner ahora
        </button>
        <button class="chip" disabled title="Próximamente">
          Automatizar una lista de canciones <span class="etiqueta">Próximamente</span>
        </button>
      </div>
      <Pedido panel />
    </div>
  );
}

const PESTANAS = [
  { id: "ia", texto: "IA - Programación Inteligente" },
  { id: "manual", texto: "Programación Manual" },
  { id: "texto", texto: "Texto a Playlist" },
] as const;

/** The side panel's programming: the AI tab, the shared row form and the tab not built yet. */
export function PanelProgramacion() {
  const [elegida, setTab] = useState<(typeof PESTANAS)[number]["id"]>("manual");
  // A station that says it does not use AI loses the AI tab; the panel falls back to the manual one.
  const sinIa = estaAusente("ia_programacion");
  const tab = sinIa && elegida === "ia" ? "manual" : elegida;
  return (
    <div class="panel-programacion">
      <div class="fila" role="tablist">
        {PESTANAS.filter((p) => !(sinIa && p.id === "ia")).map((p) => (
          <button key={p.id} role="tab" aria-selected={tab === p.id} class={`chip mini ${tab === p.id ? "activo" : ""}`} onClick={() => setTab(p.id)}>
            {p.texto}
          </button>
        ))}
      </div>
      {tab === "ia" ? <PestanaIA /> : tab === "manual" ? <FormularioFila corto /> : <p class="tenue">Aún no construido (próxima fase) — no queremos fingir esta función todavía.</p>}
    </div>
  );
}

/** Screen "Playlist": what plays now and what follows in today's order. */
export function PantallaPlaylist() {
  const filas = pauta.value;
  const v = enVivo.value;
  const i = v.filaAlAire === null ? -1 : filas.findIndex((f) => f.id === v.filaAlAire);
  const actual = i >= 0 ? filas[i] : null;
  const despues = actual ? filas.slice(i + 1) : filas.filter((f) => f.hora > aHoraMinuto(segundoDelDia(reloj().ahora())));
  return (
    <div class="pantalla-playlist">
      <p class="tenue">Lo que está sonando ahora y lo que sigue en tu pauta — en vivo, no es una lista aparte.</p>
      {actual ? (
        <div class="tarjeta">
          <span class="etiqueta al-aire">EN VIVO</span> <b>{sonandoEnFila(actual, v)?.titulo ?? actual.titulo}</b> <span class="tenue">{sonandoEnFila(actual, v)?.artista ?? actual.artista}</span> <span class="tenue">En reproducción</span>
        </div>
      ) : (
        <p class="tarjeta">Sin programación en curso ahora mismo.</p>
      )}
      <h3>En cola ({despues.length})</h3>
      {despues.length === 0 ? (
        <p class="tenue">No hay nada después en la pauta de hoy.</p>
      ) : (
        <table class="tabla" aria-label="En cola">
          <tbody>
            {despues.slice(0, 300).map((f) => (
              <tr key={f.id}>
                <td>{f.hora.slice(0, 5)}</td>
                <td>{f.titulo}</td>
                <td class="tenue">{f.artista && f.artista !== "—" ? f.artista : f.categoria}</td>
                <td>{mss(f.duracion)}</td>
                <td style={{ color: colorCategoria(f.categoria) }}>
                  {iconoCategoria(f.categoria)} {f.categoria}
                </td>
                <td class="tenue">En cola</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

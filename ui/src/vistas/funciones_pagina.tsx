// Configuración → Funciones del programa (administrators only).
import { useSignal } from "@preact/signals";
import { mostrarAviso } from "../estado/aviso.ts";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { documentoFunciones, abrirAjustes, panelDerecho, fijarPanelDerecho } from "../estado/estado.ts";
import { alternarApagada, FUNCIONES, GRUPOS_FUNCIONES, type DocumentoFunciones } from "../estado/funciones.ts";
import { textoError } from "../puente/puente.ts";
import { anotarEnRegistro, estaAusente, razon, tieneClaveIa } from "../estado/sesion.ts";
import { guardarConfig } from "../estado/documentos.ts";

async function guardarFunciones(doc: DocumentoFunciones): Promise<void> {
  documentoFunciones.value = doc;
  try {
    await guardarConfig("funciones", JSON.stringify(doc));
  } catch (e) {
    mostrarAviso(`⚠ No se pudo guardar: ${textoError(e)}`);
  }
}

export function PaginaFunciones() {
  const q = useSignal("");
  const doc = documentoFunciones.value;
  const consulta = q.value.trim().toLowerCase();
  const visibles = FUNCIONES.filter((f) => !estaAusente(f.id)).filter((f) => !consulta || `${f.titulo} ${f.descripcion}`.toLowerCase().includes(consulta));
  return (
    <div class="pagina-funciones">
      <input class="campo" placeholder="🔍 Buscar una función..." value={q.value} onInput={(e) => (q.value = e.currentTarget.value)} />
      <div class="fila">
        <span>Lo que está apagado:</span>
        <button class={`chip ${doc.modo === "gris" ? "activo" : ""}`} onClick={() => void guardarFunciones({ ...doc, modo: "gris" })}>
          Se ve gris con 🔒
        </button>
        <button class={`chip ${doc.modo === "ocultar" ? "activo" : ""}`} onClick={() => void guardarFunciones({ ...doc, modo: "ocultar" })}>
          Se esconde
        </button>
        <button class="boton secundario" disabled={doc.apagadas.length === 0} onClick={() => void guardarFunciones({ ...doc, apagadas: [] })}>
          ✓ Prender todas
        </button>
      </div>
      <div class="fila">
        <span>Arriba del panel de la derecha:</span>
        <button class={`chip ${panelDerecho.value === "ia" ? "activo" : ""}`} onClick={() => fijarPanelDerecho("ia")}>
          ✦ IA y programación
        </button>
        <button class={`chip ${panelDerecho.value === "botonera" ? "activo" : ""}`} onClick={() => fijarPanelDerecho("botonera")} {...atributosBloqueo("botonera")}>
          🎛 Botonera al aire
        </button>
        <button class="enlace" onClick={() => abrirAjustes("panel")}>
          🧱 Panel de la derecha
        </button>
      </div>
      {GRUPOS_FUNCIONES.map((g) => {
        const del = visibles.filter((f) => f.grupo === g);
        if (del.length === 0) return null;
        const prendidas = del.filter((f) => !razon(f.id)).length;
        return (
          <section key={g} class="grupo-funciones">
            <h3>
              {g} {prendidas}/{del.length} prendidas
            </h3>
            <div class="rejilla">
              {del.map((f) => (
                <TarjetaFuncion key={f.id} id={f.id} />
              ))}
            </div>
          </section>
        );
      })}
      <p class="tenue">Inicio y Configuración siempre están prendidas, para que nunca te quedes sin poder volver a prender algo.</p>
    </div>
  );
}

function cambiarFuncion(id: string, prender: boolean): void {
  const f = FUNCIONES.find((x) => x.id === id)!;
  const doc = documentoFunciones.value;
  anotarEnRegistro(prender ? "Prendió una función" : "Apagó una función", f.titulo);
  void guardarFunciones({ ...doc, apagadas: alternarApagada(doc.apagadas, id, prender) });
}

/** One function's card with its switch, as on the functions page. */
export function TarjetaFuncion(props: { id: string }) {
  const f = FUNCIONES.find((x) => x.id === props.id)!;
  const doc = documentoFunciones.value;
  const r = razon(f.id);
  const sinClave = !!f.necesitaClave && !tieneClaveIa();
  return (
    <div class={`tarjeta funcion ${r ? "apagada" : ""} ${sinClave ? "sin-clave" : ""}`} data-funcion={f.id}>
      <div class="funcion-cabeza">
        <span class="funcion-icono">{f.icono}</span>
        <b>{f.titulo}</b>
        {f.enPrueba ? <span class="etiqueta">🧪 En prueba</span> : null}
        <label class="interruptor solo">
          <input type="checkbox" aria-label={f.titulo} checked={!doc.apagadas.includes(f.id)} disabled={sinClave} onChange={(e) => cambiarFuncion(f.id, e.currentTarget.checked)} />
        </label>
      </div>
      <div class="funcion-descripcion">{f.descripcion}</div>
      <div class="funcion-estado">{r ? `🔒 ${r}` : "✓ Prendida"}</div>
    </div>
  );
}

/** The cards of one group of functions (the AI page shows its own group). */
export function TarjetasFunciones(props: { grupo: string }) {
  return (
    <div class="rejilla">
      {FUNCIONES.filter((f) => f.grupo === props.grupo && !estaAusente(f.id)).map((f) => (
        <TarjetaFuncion key={f.id} id={f.id} />
      ))}
    </div>
  );
}

// The help guide: a dialog over the whole window.
import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { buscarEnGuia, contenidoElegido, temasDeLaGuia } from "../estado/ayuda/buscar.ts";
import { ERRORES } from "../estado/ayuda/errores.ts";
import { GRUPOS_AYUDA, type Tema } from "../estado/ayuda/temas.ts";
import { cerrarAyuda } from "../estado/dialogos.ts";
import { ayuda, bienvenidaIa, version } from "../estado/estado.ts";
import { CajaDialogo } from "./teclado.tsx";

function ContenidoTema(props: { t: Tema }) {
  const t = props.t;
  return (
    <article class="ayuda-tema" data-tema={t.id}>
      <h2>
        {t.icono} {t.titulo}
      </h2>
      <p class="ayuda-resumen">{t.resumen}</p>
      {t.secciones.map((s, i) => (
        <section key={i}>
          <h3>{s.titulo}</h3>
          {s.texto ? <p>{s.texto}</p> : null}
          {s.pasos ? (
            <ol>
              {s.pasos.map((p, k) => (
                <li key={k}>{p}</li>
              ))}
            </ol>
          ) : null}
          {s.consejos ? (
            <ul class="consejos">
              {s.consejos.map((c, k) => (
                <li key={k}>💡 {c}</li>
              ))}
            </ul>
          ) : null}
        </section>
      ))}
    </article>
  );
}

function ListaErrores(props: { errores: typeof ERRORES }) {
  return (
    <article class="ayuda-errores">
      <h2>⚠ Errores y soluciones</h2>
      <p>Busca el mensaje que te salió. Cada uno dice qué significa y qué hacer.</p>
      {props.errores.map((e) => (
        <div key={e.mensaje} class="ayuda-error">
          <div class="ayuda-error-mensaje">“{e.mensaje}”</div>
          <div class="tenue">{e.donde}</div>
          <div>
            <b>Qué significa:</b> {e.significa}
          </div>
          <div>
            <b>Qué hacer:</b> {e.solucion}
          </div>
        </div>
      ))}
    </article>
  );
}

export function Ayuda() {
  const q = useSignal("");
  const campo = useRef<HTMLInputElement>(null);
  const estado = ayuda.value;
  // Opening clears the search.
  useEffect(() => {
    if (estado.abierta) {
      q.value = "";
      campo.current?.focus();
    }
  }, [estado.abierta, estado.tema]);
  if (!estado.abierta) return null;
  const temas = temasDeLaGuia(bienvenidaIa.value === false);
  const r = buscarEnGuia(q.value, temas);
  const elegido = contenidoElegido(estado.tema, q.value, temas);
  return (
    <div class="capa-dialogo ayuda-capa" onClick={(e) => e.target === e.currentTarget && cerrarAyuda()}>
      <CajaDialogo class="dialogo ayuda" aria-label="Guía de ayuda" cerrar={cerrarAyuda}>
        <header class="ayuda-cabeza">
          <div>
            <h2>❓ Guía de ayuda de ORQUIL Automatización</h2>
            <div class="tenue">Versión {version.value} · Cómo se usa cada cosa, para qué sirve y qué hacer si sale un error</div>
          </div>
          <button class="mini-boton" title="Cerrar (Esc)" onClick={cerrarAyuda}>
            ✕
          </button>
        </header>
        <div class="ayuda-cuerpo">
          <div class="ayuda-indice">
            <input ref={campo} class="campo" placeholder="🔍 ¿Qué necesitas? (ej. transmitir)" value={q.value} onInput={(e) => (q.value = e.currentTarget.value)} />
            {r.nada ? <p class="tenue">No se encontró nada con esa palabra. Prueba con otra, o escríbenos para agregarlo a la guía.</p> : null}
            {GRUPOS_AYUDA.map((g) => {
              const del = r.temas.filter((t) => t.grupo === g);
              if (del.length === 0) return null;
              return (
                <div key={g} class="ayuda-grupo">
                  <h4>{g}</h4>
                  {del.map((t) => (
                    <button key={t.id} class={`ayuda-entrada ${estado.tema === t.id ? "activa" : ""}`} onClick={() => (ayuda.value = { abierta: true, tema: t.id })}>
                      {t.icono} {t.titulo}
                    </button>
                  ))}
                </div>
              );
            })}
            <div class="ayuda-grupo">
              <h4>Problemas</h4>
              <button class={`ayuda-entrada ${estado.tema === "errores" ? "activa" : ""}`} onClick={() => (ayuda.value = { abierta: true, tema: "errores" })}>
                ⚠ Errores y soluciones{r.q ? ` (${r.errores.length})` : ""}
              </button>
            </div>
          </div>
          <div class="ayuda-contenido">
            {elegido === "errores" ? <ListaErrores errores={r.errores} /> : elegido ? <ContenidoTema t={elegido} /> : <p class="tenue">Escoge un tema de la izquierda.</p>}
          </div>
        </div>
      </CajaDialogo>
    </div>
  );
}

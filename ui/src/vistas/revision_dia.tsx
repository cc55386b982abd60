// "🔁 Reglas": the day's songs still to play, checked against the rotation rules.
import { signal } from "@preact/signals";
import { cancionPorId } from "../biblioteca.ts";
import { abrirAjustes } from "../estado.ts";
import { pauta } from "../pauta.ts";
import { pasosDelDia } from "../pauta_filas.ts";
import { invocar, textoError } from "../puente.ts";
import { reloj } from "../reloj.ts";
import { aHora, desfaseZona, medianocheLocal, segundoDelDia } from "../tiempo.ts";

export interface Problema {
  hora: string;
  titulo: string;
  motivos: string[];
}
type Revision = { cargando: true } | { error: string } | { futuras: number; problemas: Problema[] };
const revision = signal<Revision | null>(null);

/** The check's result from the steps and the program's answer: only steps after now count. */
export function resultadoRevision(pasos: { segundo: number; titulo: string }[], respuesta: { indice: number; motivos: string[] }[], ahora: number) {
  const futuras = pasos.filter((p) => p.segundo > ahora).length;
  const problemas: Problema[] = [];
  for (const r of respuesta) {
    const p = pasos[r.indice];
    if (p && p.segundo > ahora) problemas.push({ hora: aHora(p.segundo), titulo: p.titulo, motivos: Array.isArray(r.motivos) ? r.motivos : [] });
  }
  return { futuras, problemas };
}

export async function abrirRevisionDia(): Promise<void> {
  revision.value = { cargando: true };
  const ahoraMs = reloj().ahora();
  const pasos = pasosDelDia(pauta.peek(), (id) => cancionPorId(id));
  const medianoche = medianocheLocal(ahoraMs);
  try {
    const r = pasos.length
      ? await invocar<{ indice: number; motivos: string[] }[]>("revisar_con_reglas", {
          pasos: pasos.map((p) => ({ cancion_id: p.cancion_id, ts_ms: medianoche + p.segundo * 1000 })),
          offsetMin: desfaseZona(new Date(ahoraMs)),
        })
      : [];
    revision.value = resultadoRevision(pasos, Array.isArray(r) ? r : [], segundoDelDia(ahoraMs));
  } catch (e) {
    revision.value = { error: `⚠ ${textoError(e)}` };
  }
}

const cumple = (k: number) => (k === 1 ? "cumple" : "cumplen");

export function RevisionDia() {
  const r = revision.value;
  if (!r) return null;
  const cerrar = () => (revision.value = null);
  return (
    <div class="capa-dialogo">
      <div class="dialogo dialogo-ancho" role="dialog" aria-label="🔁 Revisión de la programación de hoy">
        <h3>🔁 Revisión de la programación de hoy</h3>
        {"cargando" in r ? (
          <p class="tenue">Revisando...</p>
        ) : "error" in r ? (
          <p>{r.error}</p>
        ) : r.futuras === 0 ? (
          <p>No hay canciones por sonar en lo que queda del día para revisar.</p>
        ) : r.problemas.length === 0 ? (
          <p>✅ Las {r.futuras} canciones que faltan por sonar hoy cumplen todas las reglas de rotación.</p>
        ) : (
          <>
            <p>
              De {r.futuras} canciones que faltan por sonar hoy, {r.problemas.length} no {cumple(r.problemas.length)} las reglas:
            </p>
            <ul class="problemas">
              {r.problemas.map((p, i) => (
                <li key={i}>
                  <b>
                    {p.hora} · {p.titulo}
                  </b>
                  {p.motivos.map((m, k) => (
                    <div key={k} class="tenue">
                      ⚠ {m}
                    </div>
                  ))}
                </li>
              ))}
            </ul>
          </>
        )}
        <p class="tenue">Las listas por carpeta no se revisan aquí: las reglas de rotación las ordenan cuando suenan.</p>
        <div class="fila-botones">
          <button
            class="boton secundario"
            onClick={() => {
              cerrar();
              abrirAjustes("reglas");
            }}
          >
            Ver las reglas
          </button>
          <button class="boton" onClick={cerrar}>
            Entendido
          </button>
        </div>
      </div>
    </div>
  );
}

// Screen "Reportes": what aired on a day (automatic and by hand), with the day's summary.
import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { anotarFallo } from "../estado/aviso.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { fechaLocal, mss } from "../base/tiempo.ts";
import { CampoTexto, Etiquetado } from "./campos.tsx";

interface FilaHistorial {
  id: number;
  hora: string;
  titulo: string;
  artista: string;
  categoria: string;
  tipo: string;
  duracion: number | null;
}
interface ResumenDia {
  total_bloques: number;
  total_canciones: number;
  total_manual: number;
  tiempo_total_seg: number;
  por_categoria: [string, number][];
}

const dia = signal("");
const fechas = signal<string[]>([]);
const filas = signal<FilaHistorial[]>([]);
const resumen = signal<ResumenDia | null>(null);
const cargando = signal(false);

/** "{h}h {m}m" from one hour, else "{m}m {s}s" from one minute, else "{s}s". */
function tiempoDeMusica(seg: number): string {
  const s = Math.max(0, Math.floor(seg));
  if (s >= 3600) return `${Math.floor(s / 3600)}h ${Math.floor(s / 60) % 60}m`;
  if (s >= 60) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${s}s`;
}

async function cargarDia(f: string): Promise<void> {
  dia.value = f;
  cargando.value = true;
  try {
    const [h, r] = await Promise.all([invocar<FilaHistorial[]>("obtener_historial", { fecha: f }), invocar<ResumenDia>("obtener_resumen_dia", { fecha: f })]);
    if (dia.peek() !== f) return;
    filas.value = Array.isArray(h) ? h : [];
    resumen.value = r && typeof r === "object" ? r : null;
  } catch (e) {
    anotarFallo("Historial", e);
  } finally {
    cargando.value = false;
  }
}

export function PantallaReportes() {
  useEffect(() => {
    invocar<string[]>("obtener_fechas_con_historial").then((v) => (fechas.value = Array.isArray(v) ? v : []), (e) => anotarFallo("Días con historial", e));
    void cargarDia(dia.peek() || fechaLocal(reloj().ahora()));
  }, []);
  const r = resumen.value;
  return (
    <div class="pantalla-reportes">
      <p class="tenue">
        Historial de todo lo que sonó al aire: lo que puso el modo Automático y lo que se puso a mano. Este historial también alimenta las reglas de rotación.
      </p>
      <div class="fila-campos">
        <CampoTexto etiqueta="Día:" tipo="date" valor={dia.value} onCambio={(v) => v && void cargarDia(v)} />
        {fechas.value.length ? (
          <Etiquetado etiqueta="Días con historial">
            {(id) => (
              <select id={id} class="campo" value="" onChange={(e) => e.currentTarget.value && void cargarDia(e.currentTarget.value)}>
                <option value="">Días con historial...</option>
                {fechas.value.map((f) => (
                  <option key={f} value={f}>
                    {f}
                  </option>
                ))}
              </select>
            )}
          </Etiquetado>
        ) : null}
      </div>
      {cargando.value ? <p class="tenue">Cargando...</p> : null}
      {r ? (
        <div class="tarjetas-cifras">
          {(
            [
              [r.total_bloques, "Bloques al aire"],
              [r.total_canciones, "Canciones"],
              [r.total_manual, "Bloques en vivo"],
              [tiempoDeMusica(r.tiempo_total_seg), "Tiempo de música"],
            ] as const
          ).map(([v, t]) => (
            <div key={t} class="tarjeta cifra-tarjeta">
              <div class="cifra">{v}</div>
              <div class="tenue">{t}</div>
            </div>
          ))}
        </div>
      ) : null}
      {r && r.por_categoria.length ? (
        <div>
          <h3>Por categoría</h3>
          <div class="fila-botones">
            {r.por_categoria.map(([c, n]) => (
              <span key={c} class="chip">
                {c} · {n}
              </span>
            ))}
          </div>
        </div>
      ) : null}
      <h3>Historial detallado</h3>
      {filas.value.length === 0 ? <p class="tenue">Sin registros para este día.</p> : null}
      <ul class="historial-detallado" aria-label="Historial detallado">
      {filas.value.map((f) => (
        <li key={f.id} class="fila-historial">
          <div>
            {f.hora} — {f.titulo}
          </div>
          <div class="tenue">
            {`${f.artista} · ${f.categoria} · ` + (f.tipo === "manual" ? "en vivo" : "canción") + (typeof f.duracion === "number" && f.duracion > 0 ? ` · ${mss(f.duracion)}` : "")}
          </div>
        </li>
      ))}
      </ul>
    </div>
  );
}

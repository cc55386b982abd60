// Programación → Final Log: one date's planned log, generated from the clocks and edited by hand.
import { useSignal } from "@preact/signals";
import { Component } from "preact";
import { useEffect } from "preact/hooks";
import { avisarError } from "../estado/aviso.ts";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import type { Cancion } from "../estado/cancion.ts";
import {
  agregarCancion,
  aprobarLog,
  autocorregirLog,
  bajar,
  cambiarCancion,
  cambiosAutocorreccion,
  cargarLog,
  contarAvisos,
  elegirFecha,
  estadoLog,
  fechaLog,
  generando,
  generarLog,
  guardarCambios,
  horasDelLog,
  logDanado,
  logFinal,
  ocupado,
  ponerAlAire,
  quitarItem,
  sinGuardar,
  subir,
  validarLog,
  type ItemLog,
  type LogFinal,
  type ResumenHora,
} from "../estado/log_final.ts";
import { escuchar } from "../operaciones/preescucha.ts";
import { logAuto, logsGuardados } from "../estado/programacion.ts";
import { reloj } from "../base/reloj.ts";
import { fechaLocal, hmss, mss } from "../base/tiempo.ts";
import { compararTexto, fechaHoraLarga, fechaLarga, hora12, sumarDias } from "../base/textos.ts";
import { Dialogo, LineaEstado } from "./campos.tsx";
import { CajaDialogo } from "./teclado.tsx";
import { ElegirCancion } from "./elegir_cancion.tsx";
import { guardarConfig } from "../estado/documentos.ts";

const hoy = () => fechaLocal(reloj().ahora());

// The songs that may be put in by hand, built once per library version (and per category).
let usablesHechas = { version: -1, todas: [] as Cancion[], porCategoria: new Map<string, Cancion[]>() };
function usables(categoria?: string | null): Cancion[] {
  const b = biblioteca.peek();
  if (usablesHechas.version !== b.version) usablesHechas = { version: b.version, todas: b.lista.filter((c) => c.uso !== "bloqueada"), porCategoria: new Map() };
  if (!categoria) return usablesHechas.todas;
  let l = usablesHechas.porCategoria.get(categoria);
  if (!l) usablesHechas.porCategoria.set(categoria, (l = usablesHechas.todas.filter((c) => c.categoria === categoria)));
  return l;
}


function FilaLog(props: { item: ItemLog; primera: boolean; ultima: boolean }) {
  const it = props.item;
  const porQue = useSignal(false);
  const cambiando = useSignal(false);
  const indice = () => logFinal.peek()?.items.indexOf(it) ?? -1;
  const deCorte = !!it.corte || !!it.campana;
  const prefijo = it.evento ? (it.modo === "corte" ? "⏰✂ " : "⏰ ") : "";
  const cancion = it.cancion_id === null ? undefined : cancionPorId(it.cancion_id);
  return (
    <tr class="fila-log">
      <td>{it.hora}</td>
      <td>
        <div>{prefijo + it.titulo}</div>
        <div class="tenue">
          {it.tipo === "manual" ? "Bloque manual" : it.artista}
          {it.campana ? ` · 📢 ${it.cliente ?? ""} · ${it.campana}` : it.corte ? ` · 📢 Cortina del corte "${it.corte}"` : ""}
        </div>
        {it.avisos.map((a, k) => (
          <div key={k} class="linea-error">
            ⚠ {a}
          </div>
        ))}
        {porQue.value ? <div class="tenue">💡 {it.motivo}</div> : null}
        {cambiando.value ? (
          <ElegirCancion
            etiqueta="🔁 Cambiar..."
            canciones={usables(it.categoria_musical)}
            valor={null}
            texto={(c) => `${c.titulo} — ${c.artista}`}
            onElegir={(id) => {
              const c = cancionPorId(id);
              if (c) cambiarCancion(indice(), c);
            }}
            onCerrar={() => (cambiando.value = false)}
          />
        ) : null}
      </td>
      <td>{it.categoria_musical ?? it.categoria}</td>
      <td>{mss(it.duracion)}</td>
      <td class="acciones-fila">
        <button class="mini-boton" title="¿Por qué esta canción?" aria-pressed={porQue.value} onClick={() => (porQue.value = !porQue.value)}>
          ❓
        </button>
        {cancion ? (
          <button class="mini-boton" title="Escuchar" onClick={() => void escuchar(cancion)}>
            🎧
          </button>
        ) : null}
        {it.tipo === "cancion" && !deCorte ? (
          <button class="mini-boton" onClick={() => (cambiando.value = true)}>
            🔁 Cambiar...
          </button>
        ) : null}
        <button class="mini-boton" title="Subir" disabled={props.primera} onClick={() => subir(indice())}>
          ↑
        </button>
        <button class="mini-boton" title="Bajar" disabled={props.ultima} onClick={() => bajar(indice())}>
          ↓
        </button>
        <button class="mini-boton" title="Quitar" onClick={() => quitarItem(indice())}>
          ✕
        </button>
      </td>
    </tr>
  );
}

interface PropsHora {
  hora: number;
  resumen: ResumenHora | undefined;
  items: ItemLog[];
}

/** One hour block; it re-renders only when its own items or summary change. */
export class HoraLog extends Component<PropsHora, { agregando: boolean }> {
  state = { agregando: false };
  shouldComponentUpdate(n: PropsHora, s: { agregando: boolean }): boolean {
    if (n.hora !== this.props.hora || n.resumen !== this.props.resumen || s.agregando !== this.state.agregando) return true;
    if (n.items.length !== this.props.items.length) return true;
    return n.items.some((x, i) => x !== this.props.items[i]);
  }
  render() {
    const { hora, resumen: r, items } = this.props;
    if (!r?.clock && items.length === 0)
      return (
        <section class="hora-log">
          <h4>
            {hora12(hora)} · <span class="tenue">Sin Clock asignado</span>
          </h4>
        </section>
      );
    const real = items.reduce((s, i) => s + (Number.isFinite(i.duracion) ? i.duracion : 0), 0);
    const objetivo = r?.objetivo_seg ?? 0;
    return (
      <section class="hora-log">
        <h4>
          {hora12(hora)} · {r?.clock ?? "Editado"}
          {r?.programa ? (
            <span style={{ color: r.programa_color ?? undefined }}>
              {" "}
              🎭 {r.programa}
            </span>
          ) : null}{" "}
          <span class={objetivo && Math.abs(real - objetivo) > 90 ? "linea-error" : "tenue"}>
            {mss(real)}
            {objetivo ? ` de ${mss(objetivo)}` : ""}
          </span>
        </h4>
        {(r?.avisos ?? []).map((a, k) => (
          <div key={k} class="linea-error">
            ⚠ {a}
          </div>
        ))}
        <table class="tabla tabla-log">
          <tbody>
            {items.map((it, k) => (
              <FilaLog key={k} item={it} primera={k === 0} ultima={k === items.length - 1} />
            ))}
          </tbody>
        </table>
        {this.state.agregando ? (
          <ElegirCancion
            etiqueta="＋ Agregar canción a esta hora..."
            canciones={usables()}
            valor={null}
            texto={(c) => `${c.titulo} — ${c.artista}` + (c.categoria ? ` (${c.categoria})` : "")}
            onElegir={(id) => {
              const c = cancionPorId(id);
              if (c) agregarCancion(hora, c);
            }}
            onCerrar={() => this.setState({ agregando: false })}
          />
        ) : (
          <button class="boton secundario" onClick={() => this.setState({ agregando: true })}>
            ＋ Agregar canción a esta hora...
          </button>
        )}
      </section>
    );
  }
}

/** The items grouped by their hour, keeping the same arrays for hours an edit did not touch. */
let gruposPrevios = new Map<number, ItemLog[]>();
function agruparPorHora(items: ItemLog[]): Map<number, ItemLog[]> {
  const g = new Map<number, ItemLog[]>();
  for (const it of items) {
    const l = g.get(it.bloque_hora);
    if (l) l.push(it);
    else g.set(it.bloque_hora, [it]);
  }
  for (const [h, l] of g) {
    const p = gruposPrevios.get(h);
    if (p && p.length === l.length && p.every((x, i) => x === l[i])) g.set(h, p);
  }
  gruposPrevios = g;
  return g;
}

export function CuerpoLog(props: { log: LogFinal }) {
  const l = props.log;
  const grupos = agruparPorHora(l.items);
  const duracion = l.items.reduce((s, i) => s + (Number.isFinite(i.duracion) ? i.duracion : 0), 0);
  const avisos = contarAvisos(l);
  return (
    <div>
      <p>
        {`${l.items.length} elementos · ${hmss(duracion)} de audio` + (l.editado || sinGuardar.value ? " · editado a mano" : "") + (avisos ? ` · ⚠ ${avisos} avisos` : " · ✅ sin avisos")}
      </p>
      {horasDelLog(l).map((h) => (
        <HoraLog key={h} hora={h} resumen={l.resumen.find((r) => r.hora === h)} items={grupos.get(h) ?? []} />
      ))}
    </div>
  );
}

export function PestanaLogFinal() {
  const confirmarAire = useSignal(false);
  // Coming back to the tab keeps a copy with unsaved edits; otherwise the shown date is read afresh.
  useEffect(() => {
    if (!sinGuardar.peek()) void cargarLog(fechaLog.peek() || hoy());
  }, []);
  const fecha = fechaLog.value || hoy();
  const l = logFinal.value;
  const esHoy = fecha === hoy();
  const pasado = fecha < hoy();
  const conItems = !!l && l.items.length > 0;
  const sufijo = esHoy ? " (hoy)" : fecha === sumarDias(hoy(), 1) ? " (mañana)" : "";
  const alAire = () => {
    if (l && l.aprobado && !sinGuardar.value) void ponerAlAire();
    else confirmarAire.value = true;
  };
  const ocupadoAhora = ocupado.value;
  return (
    <div>
      <div class="fila-botones barra-log">
        <button class="boton secundario" title="Día anterior" onClick={() => void elegirFecha(sumarDias(fecha, -1))}>
          ◀
        </button>
        <input class="campo" type="date" aria-label="Fecha del Final Log" value={fecha} onChange={(e) => e.currentTarget.value && void elegirFecha(e.currentTarget.value)} />
        <button class="boton secundario" title="Día siguiente" onClick={() => void elegirFecha(sumarDias(fecha, 1))}>
          ▶
        </button>
        <strong>{fechaLarga(fecha) + sufijo}</strong>
        <button class="boton" disabled={pasado || ocupadoAhora} onClick={() => void generarLog()}>
          {generando.value ? "Armando..." : l ? "⟳ Volver a generar" : "⚙ Generar Final Log"}
        </button>
        {sinGuardar.value ? (
          <button class="boton" disabled={ocupadoAhora} onClick={() => void guardarCambios()}>
            💾 Guardar cambios
          </button>
        ) : null}
        {esHoy && conItems ? (
          <button class="boton" disabled={ocupadoAhora} onClick={alAire}>
            📡 Poner al aire hoy
          </button>
        ) : null}
      </div>
      <LineaEstado texto={estadoLog.value} />
      {confirmarAire.value ? (
        <Dialogo titulo="📡 ¿Poner al aire un Final Log sin aprobar?" cerrar={() => (confirmarAire.value = false)}>
          <p>Este Final Log todavía no está aprobado (o tiene cambios sin aprobar). Lo mejor es revisarlo y darle a ✅ Aprobar antes de ponerlo al aire.</p>
          <div class="fila-botones">
            <button
              class="boton"
              onClick={() => {
                confirmarAire.value = false;
                void ponerAlAire();
              }}
            >
              📡 Ponerlo al aire igual
            </button>
            <button class="boton secundario" onClick={() => (confirmarAire.value = false)}>
              Cancelar
            </button>
          </div>
        </Dialogo>
      ) : null}
      {conItems ? (
        <div class="fila-botones">
          <span>{l!.aprobado && !sinGuardar.value ? "✅ Aprobado" + (l!.aprobado_ms ? ` el ${fechaHoraLarga(l!.aprobado_ms)}` : "") : "🟡 Sin aprobar"}</span>
          <button class="boton secundario" disabled={ocupadoAhora} onClick={() => void validarLog()}>
            🔎 Validar
          </button>
          <button class="boton secundario" disabled={ocupadoAhora} onClick={() => void autocorregirLog()}>
            🛠 Autocorregir
          </button>
          {l!.aprobado && !sinGuardar.value ? (
            <button class="boton secundario" disabled={ocupadoAhora} onClick={() => void aprobarLog(false)}>
              Quitar aprobación
            </button>
          ) : (
            <button class="boton" disabled={ocupadoAhora} onClick={() => void aprobarLog(true)}>
              ✅ Aprobar
            </button>
          )}
        </div>
      ) : null}
      <label class="casilla">
        <input
          type="checkbox"
          checked={logAuto.value}
          onChange={(e) => {
            const v = e.currentTarget.checked;
            guardarConfig("log_auto", v ? "1" : "0").then(
              () => (logAuto.value = v),
              (err) => {
                avisarError(err);
                e.currentTarget.checked = logAuto.peek();
              },
            );
          }}
        />
        <strong>Modo 24/7:</strong> cada día a las 12:00 a. m. poner solo el Final Log de ese día como programación (si no está hecho, ORQUIL lo arma en ese momento con
        los Clocks de la semana). Deja ORQUIL en Automático.
      </label>
      {cambiosAutocorreccion.value ? (
        <CajaDialogo class="tarjeta" aria-label="🛠 Lo que cambió la autocorrección" cerrar={() => (cambiosAutocorreccion.value = null)}>
          <h4>🛠 Lo que cambió la autocorrección</h4>
          {cambiosAutocorreccion.value.slice(0, 40).map((c, i) => (
            <div key={i}>• {c}</div>
          ))}
          {cambiosAutocorreccion.value.length > 40 ? <div>…y {cambiosAutocorreccion.value.length - 40} cambios más.</div> : null}
          <button class="mini-boton" title="Cerrar" onClick={() => (cambiosAutocorreccion.value = null)}>
            ✕
          </button>
        </CajaDialogo>
      ) : null}
      {!l || (l.items.length === 0 && !logDanado(l) && l.resumen.length === 0) ? (
        <p class="tenue">
          {pasado
            ? "Ese día ya pasó. Lo que sonó está en 📊 Reportes."
            : "Este día todavía no tiene Final Log. Dale a ⚙ Generar: ORQUIL usa los Clocks de la semana (o de la fecha especial) y escoge cada canción con las reglas de rotación."}
        </p>
      ) : (
        <CuerpoLog log={l} />
      )}
      <div class="logs-guardados">
        <span>Final Logs guardados:</span>{" "}
        {logsGuardados.value
          .filter((g) => g.fecha >= hoy())
          .sort((a, b) => compararTexto(a.fecha, b.fecha))
          .map((g) => (
            <button key={g.fecha} class="chip" onClick={() => void elegirFecha(g.fecha)}>
              {`${g.fecha} · ${g.elementos}` + (g.editado ? " ✎" : "") + (g.aprobado ? " ✅" : "")}
            </button>
          ))}
      </div>
    </div>
  );
}

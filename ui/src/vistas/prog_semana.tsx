// Programación → Semana y fechas: the weekly grid painted with a clock brush, and special dates.
import { useSignal } from "@preact/signals";
import { mostrarAviso } from "../estado/aviso.ts";
import {
  celdaDeSemana,
  clocks,
  guardarCeldas,
  horasDelDia,
  marcarPincelElegido,
  pincel,
  programas,
  rejilla,
  tooltipCelda,
  Trazo,
  type CeldaPintada,
} from "../estado/programacion.ts";
import { reloj } from "../base/reloj.ts";
import { fechaLocal } from "../base/tiempo.ts";
import { DIAS_SEMANA, fechaDeTexto, fechaLarga, hora12, sumarDias } from "../base/textos.ts";
import { CampoTexto } from "./campos.tsx";

let trazo: Trazo | null = null;

/** The release ends the stroke wherever the pointer is, inside the grid or not. */
function empezarTrazo(c: CeldaPintada): void {
  const clockId = pincel.peek();
  if (clockId === null) return;
  trazo = new Trazo(clockId);
  trazo.pintar(c);
  const soltar = () => {
    window.removeEventListener("pointerup", soltar);
    window.removeEventListener("pointercancel", soltar);
    const t = trazo;
    trazo = null;
    if (t && !t.vacio) void t.terminar();
  };
  window.addEventListener("pointerup", soltar);
  window.addEventListener("pointercancel", soltar);
}

function seguirTrazo(e: PointerEvent, c: CeldaPintada): void {
  if (trazo && e.buttons & 1) trazo.pintar(c);
}

const nombreClock = (id: number) => clocks.value.find((k) => k.id === id)?.nombre;
const colorClock = (id: number | null) => (id === null ? undefined : clocks.value.find((k) => k.id === id)?.color);

function Celda(props: { celda: CeldaPintada; clockId: number | null; titulo: string; barra?: string | null; texto?: string }) {
  const color = colorClock(props.clockId);
  return (
    <td
      class={`celda-rejilla ${color ? "llena" : ""}`}
      title={props.titulo}
      style={color ? { background: `${color}55`, borderColor: color } : undefined}
      onPointerDown={(e) => {
        e.preventDefault();
        empezarTrazo(props.celda);
      }}
      onPointerEnter={(e) => seguirTrazo(e as unknown as PointerEvent, props.celda)}
    >
      {props.barra ? <span class="barra-programa" style={{ background: props.barra }} /> : null}
      {props.texto ?? (props.clockId !== null ? nombreClock(props.clockId) ?? "" : "")}
    </td>
  );
}

export function PestanaSemana() {
  const fecha = useSignal(sumarDias(fechaLocal(reloj().ahora()), 1));
  if (clocks.value.length === 0)
    return <p class="tenue">Primero crea tus Clocks en la pestaña 🕐 Clocks. Después aquí los repartes en las horas de la semana.</p>;
  const brocha = pincel.value;
  const brochaClock = brocha ? clocks.value.find((k) => k.id === brocha) : undefined;
  const r = rejilla.value;
  const llenarSemana = async (clockId: number) => {
    const celdas = DIAS_SEMANA.flatMap((d) => horasDelDia((hora) => ({ dia: d.dia, hora, clock_id: clockId })));
    if (await guardarCeldas(celdas, [])) mostrarAviso(clockId ? "✅ Toda la semana quedó con ese Clock" : "🗑 La semana quedó vacía");
  };
  const copiarDia = async (dia: number, largo: string) => {
    const delDia = horasDelDia((hora) => r.semana.find((c) => c.dia === dia && c.hora === hora)?.clock_id ?? 0);
    const celdas = DIAS_SEMANA.filter((d) => d.dia !== dia).flatMap((d) => delDia.map((clock_id, hora) => ({ dia: d.dia, hora, clock_id })));
    if (await guardarCeldas(celdas, [])) mostrarAviso(`✅ ${largo} se copió a toda la semana`);
  };
  const fechasEspeciales = [...new Set(r.fechas.map((c) => c.fecha))].sort();
  const diaDeFecha = fechaDeTexto(fecha.value)?.getDay() ?? 0;
  return (
    <div>
      <div class="fila-botones" role="group" aria-label="Pintar con:">
        <span>Pintar con:</span>
        {clocks.value.map((k) => (
          <button
            key={k.id}
            class={`chip ${brocha === k.id ? "activo" : ""}`}
            aria-pressed={brocha === k.id}
            style={{ borderColor: k.color }}
            onClick={() => {
              pincel.value = k.id;
              marcarPincelElegido();
            }}
          >
            {k.nombre}
          </button>
        ))}
        <button
          class={`chip ${brocha === 0 ? "activo" : ""}`}
          aria-pressed={brocha === 0}
          onClick={() => {
            pincel.value = 0;
            marcarPincelElegido();
          }}
        >
          🧽 Borrar
        </button>
      </div>
      <table class="tabla rejilla-semana" aria-label="Semana">
        <thead>
          <tr>
            <th />
            {DIAS_SEMANA.map((d) => (
              <th key={d.dia}>
                {d.corto}{" "}
                <button class="mini-boton" title={`Copiar el ${d.largo} a todos los días`} onClick={() => void copiarDia(d.dia, d.largo)}>
                  ⧉
                </button>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {horasDelDia((hora) => (
            <tr key={hora}>
              <th>{hora12(hora)}</th>
              {DIAS_SEMANA.map((d) => {
                const v = celdaDeSemana(r, programas.value, d.dia, hora);
                return (
                  <Celda
                    key={d.dia}
                    celda={{ tipo: "semana", dia: d.dia, hora }}
                    clockId={v.clockId}
                    barra={v.programa?.color}
                    titulo={tooltipCelda(d.dia, hora, v, nombreClock)}
                  />
                );
              })}
            </tr>
          ))}
        </tbody>
      </table>
      <div class="fila-botones">
        {brochaClock ? (
          <button class="boton secundario" onClick={() => void llenarSemana(brochaClock.id!)}>
            {`Llenar toda la semana con "${brochaClock.nombre}"`}
          </button>
        ) : null}
        <button class="boton secundario" onClick={() => void llenarSemana(0)}>
          Vaciar la semana
        </button>
      </div>
      <section class="tarjeta">
        <h3>📌 Fechas especiales</h3>
        <CampoTexto etiqueta="Fecha" tipo="date" valor={fecha.value} onCambio={(v) => v && (fecha.value = v)} />
        <p class="tenue">{fechaLarga(fecha.value)}</p>
        {fechasEspeciales.length ? (
          <div>
            Fechas con programación especial:{" "}
            {fechasEspeciales.map((f) => (
              <span key={f} class="chip">
                <button class="enlace" onClick={() => (fecha.value = f)}>
                  {f}
                </button>
                <button class="mini-boton" title="Quitar" onClick={() => void guardarCeldas([], horasDelDia((hora) => ({ fecha: f, hora, clock_id: 0 })))}>
                  ✕
                </button>
              </span>
            ))}
          </div>
        ) : null}
        <table class="tabla rejilla-fecha" aria-label="Horas de la fecha">
          <tbody>
            {horasDelDia((hora) => {
              const especial = r.fechas.find((c) => c.fecha === fecha.value && c.hora === hora && c.clock_id);
              const semana = r.semana.find((c) => c.dia === diaDeFecha && c.hora === hora && c.clock_id);
              const id = especial?.clock_id ?? semana?.clock_id ?? null;
              const texto = especial ? `${nombreClock(especial.clock_id) ?? ""} · especial` : semana ? `${nombreClock(semana.clock_id) ?? ""} · semana normal` : "sin Clock";
              return (
                <tr key={hora}>
                  <th>{hora12(hora)}</th>
                  <Celda celda={{ tipo: "fecha", fecha: fecha.value, hora }} clockId={id} titulo={`${fechaLarga(fecha.value)} ${hora12(hora)}`} texto={texto} />
                </tr>
              );
            })}
          </tbody>
        </table>
      </section>
    </div>
  );
}

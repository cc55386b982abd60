// Programación → Programas y eventos: time bands with their own clock, and fixed-time events.
import { signal, useSignal } from "@preact/signals";
import { useMemo } from "preact/hooks";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { guardarEditor } from "../operaciones/guardar_editor.ts";
import { escuchar } from "../operaciones/preescucha.ts";
import { clocks, eventos, fijarEventos, fijarProgramas, programas, type Evento, type Programa } from "../estado/programacion.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { aHora, aSegundos, fechaLocal, mss } from "../base/tiempo.ts";
import { colorSiguiente, compararTexto, diasCortos, fechaLarga, hora12, OPCIONES_DESDE, OPCIONES_HASTA } from "../base/textos.ts";
import {
  CampoNumero,
  CampoSelect,
  CampoTexto,
  Casilla,
  ChipsDias,
  Dialogo,
  Etiquetado,
  LineaEstado,
  PieEditor,
  SelectorColor,
} from "./campos.tsx";
import { ElegirCancion } from "./elegir_cancion.tsx";

const estado = signal("");
const error = (e: unknown) => (estado.value = `⚠ ${textoError(e)}`);
const LUN_VIE = [1, 2, 3, 4, 5];
const TODOS = [0, 1, 2, 3, 4, 5, 6];

function textoDiasPrograma(d: number[]): string {
  const s = [...new Set(d)].sort();
  if (s.length === 7) return "Todos los días";
  if (s.join() === LUN_VIE.join()) return "Lunes a viernes";
  return diasCortos(s);
}

function EditorPrograma(props: { inicial: Programa; onCerrar: () => void }) {
  const p = useSignal(props.inicial);
  const cambiar = (x: Partial<Programa>) => (p.value = { ...p.value, ...x });
  const guardar = () =>
    guardarEditor(estado, async () => fijarProgramas(await invocar("guardar_programa", { programa: p.value })), props.onCerrar, `✅ Programa "${p.value.nombre.trim()}" guardado.`);
  const v = p.value;
  return (
    <Dialogo titulo={v.id === null ? "Nuevo programa" : "Editar programa"} cerrar={props.onCerrar}>
      <CampoTexto etiqueta="Nombre" max={60} placeholder="Ej. Mañanas de Adoración" valor={v.nombre} onCambio={(x) => cambiar({ nombre: x })} />
      <div class="campo-etiquetado">
        <span>Días</span>
        <ChipsDias dias={v.dias} onCambio={(d) => cambiar({ dias: d })} rapidos={[{ texto: "Lun–Vie", dias: LUN_VIE }, { texto: "Todos", dias: TODOS }]} />
      </div>
      <div class="fila-campos">
        <CampoSelect etiqueta="Desde" valor={v.desde_hora} opciones={OPCIONES_DESDE} onCambio={(x) => cambiar({ desde_hora: x })} />
        <CampoSelect etiqueta="Hasta" valor={v.hasta_hora} opciones={OPCIONES_HASTA} onCambio={(x) => cambiar({ hasta_hora: x })} />
        <CampoSelect
          etiqueta="Clock del programa"
          valor={v.clock_id ?? 0}
          opciones={[{ valor: 0, texto: "— El de la semana normal —" }, ...clocks.value.map((k) => ({ valor: k.id ?? 0, texto: k.nombre }))]}
          onCambio={(x) => cambiar({ clock_id: x || null })}
        />
      </div>
      <SelectorColor valor={v.color} onCambio={(col) => cambiar({ color: col })} />
      <Casilla etiqueta="Activo" valor={v.activo} onCambio={(x) => cambiar({ activo: x })} />
      <PieEditor texto="💾 Guardar programa" onGuardar={guardar} onCerrar={props.onCerrar} />
    </Dialogo>
  );
}

const eventoNuevo = (): Evento => ({
  id: null,
  nombre: "",
  hora_seg: 43200,
  dias: LUN_VIE,
  fecha: null,
  tipo: "cancion",
  cancion_id: null,
  duracion_seg: 1800,
  modo: "corte",
  activo: true,
});

function EditorEvento(props: { inicial: Evento; onCerrar: () => void }) {
  const ev = useSignal(props.inicial);
  const cambiar = (x: Partial<Evento>) => (ev.value = { ...ev.value, ...x });
  const version = biblioteca.value.version;
  const audios = useMemo(() => biblioteca.value.lista.filter((c) => c.uso !== "bloqueada").sort((a, b) => compararTexto(a.titulo, b.titulo)), [version]);
  const guardar = () =>
    guardarEditor(
      estado,
      async () => fijarEventos(await invocar("guardar_evento", { evento: ev.value })),
      props.onCerrar,
      `✅ Evento "${ev.value.nombre.trim()}" guardado. Vuelve a generar el Final Log de los días que lo llevan.`,
    );
  const v = ev.value;
  return (
    <Dialogo titulo={v.id === null ? "Nuevo evento" : "Editar evento"} cerrar={props.onCerrar}>
      <CampoTexto etiqueta="Nombre" max={60} placeholder="Ej. Noticias del mediodía" valor={v.nombre} onCambio={(x) => cambiar({ nombre: x })} />
      <Etiquetado etiqueta="Hora exacta">
        {(id) => (
          <input
            id={id}
            class="campo"
            type="time"
            step={1}
            value={aHora(v.hora_seg)}
            onChange={(e) => {
              const t = e.currentTarget.value;
              const s = aSegundos(/^\d{1,2}:\d{2}$/.test(t) ? `${t}:00` : t);
              if (Number.isFinite(s)) cambiar({ hora_seg: s });
            }}
          />
        )}
      </Etiquetado>
      <Casilla etiqueta="Solo una vez, en una fecha" valor={v.fecha !== null} onCambio={(x) => cambiar({ fecha: x ? fechaLocal(reloj().ahora()) : null })} />
      {v.fecha !== null ? (
        <CampoTexto etiqueta="Fecha" tipo="date" valor={v.fecha} onCambio={(x) => x && cambiar({ fecha: x })} />
      ) : (
        <div class="campo-etiquetado">
          <span>Días</span>
          <ChipsDias dias={v.dias} onCambio={(d) => cambiar({ dias: d })} rapidos={[{ texto: "Lun–Vie", dias: LUN_VIE }, { texto: "Todos", dias: TODOS }]} />
        </div>
      )}
      <div class="fila-botones" role="radiogroup">
        <label class="casilla">
          <input type="radio" checked={v.tipo === "cancion"} onChange={() => cambiar({ tipo: "cancion" })} />
          Suena un audio de la biblioteca
        </label>
        <label class="casilla">
          <input type="radio" checked={v.tipo === "manual"} onChange={() => cambiar({ tipo: "manual" })} />
          Es en vivo (sin audio): se reserva el tiempo
        </label>
      </div>
      {v.tipo === "cancion" ? (
        <ElegirCancion
          visible
          etiqueta="Audio"
          primera="— Escoge el audio —"
          canciones={audios}
          valor={v.cancion_id}
          texto={(c) => `${c.titulo} — ${c.artista} · ${mss(c.duracion)}`}
          onElegir={(x) => cambiar({ cancion_id: x })}
        />
      ) : (
        <CampoNumero etiqueta="Cuánto dura (minutos)" min={1} max={600} siNo={30} valor={Math.round(v.duracion_seg / 60)} onCambio={(x) => cambiar({ duracion_seg: x * 60 })} />
      )}
      <div class="fila-botones" role="radiogroup">
        <label class="casilla">
          <input type="radio" checked={v.modo === "corte"} onChange={() => cambiar({ modo: "corte" })} />
          ✂ En punto: a esa hora corta lo que esté sonando
        </label>
        <label class="casilla">
          <input type="radio" checked={v.modo === "esperar"} onChange={() => cambiar({ modo: "esperar" })} />
          ⏳ Espera: empieza cuando termine la canción que suena
        </label>
      </div>
      <Casilla etiqueta="Activo" valor={v.activo} onCambio={(x) => cambiar({ activo: x })} />
      <PieEditor texto="💾 Guardar evento" onGuardar={guardar} onCerrar={props.onCerrar} />
    </Dialogo>
  );
}

export function PestanaProgramas() {
  const programa = useSignal<Programa | null>(null);
  const evento = useSignal<Evento | null>(null);
  return (
    <div>
      <LineaEstado texto={estado.value} />
      <section class="tarjeta">
        <h3>🎭 Programas (franjas)</h3>
        <p class="tenue">Un programa es una franja de horas con nombre (por ejemplo, las mañanas de lunes a viernes). Si le pones un Clock, ese Clock manda en sus horas.</p>
        <button
          class="boton"
          onClick={() =>
            (programa.value = { id: null, nombre: "", color: colorSiguiente(programas.value.length), dias: LUN_VIE, desde_hora: 6, hasta_hora: 9, clock_id: null, activo: true })
          }
        >
          ＋ Nuevo programa
        </button>
        {programa.value ? <EditorPrograma inicial={programa.value} onCerrar={() => (programa.value = null)} /> : null}
        {programas.value.length === 0 ? <p class="tenue">Todavía no hay programas.</p> : null}
        {programas.value.map((p) => (
          <div key={p.id} class="fila-comercial" style={{ borderLeft: `6px solid ${p.color}` }}>
            <div class="fila-comercial-textos">
              <strong>{p.nombre}</strong>
              <div class="tenue">
                {`${textoDiasPrograma(p.dias)} · ${hora12(p.desde_hora)} a ${hora12(p.hasta_hora % 24)}` +
                  (p.desde_hora > p.hasta_hora ? " (pasa la medianoche)" : "") +
                  " · " +
                  (p.clock_id ? `Clock: ${clocks.value.find((k) => k.id === p.clock_id)?.nombre ?? "(borrado)"}` : "Usa el Clock de la semana") +
                  (p.activo ? "" : " · apagado")}
              </div>
            </div>
            <button class="mini-boton" title="Editar" onClick={() => (programa.value = { ...p, dias: [...p.dias] })}>
              ✏
            </button>
            <button class="mini-boton" title="Borrar" onClick={() => invocar("eliminar_programa", { id: p.id }).then(fijarProgramas, error)}>
              🗑
            </button>
          </div>
        ))}
      </section>
      <section class="tarjeta">
        <h3>⏰ Eventos a hora fija</h3>
        <p class="tenue">
          Algo que pasa a una hora exacta. "En punto" corta lo que esté sonando a esa hora; "Espera" empieza cuando termina la canción que suena.
        </p>
        <button class="boton" onClick={() => (evento.value = eventoNuevo())}>
          ＋ Nuevo evento
        </button>
        {evento.value ? <EditorEvento inicial={evento.value} onCerrar={() => (evento.value = null)} /> : null}
        {eventos.value.length === 0 ? <p class="tenue">Todavía no hay eventos.</p> : null}
        {eventos.value.map((e) => {
          const audio = e.cancion_id === null ? undefined : cancionPorId(e.cancion_id);
          return (
            <div key={e.id} class="fila-comercial" style={{ borderLeft: `6px solid ${e.modo === "corte" ? "#ff5c5c" : "#33d17a"}` }}>
              <div class="fila-comercial-textos">
                <strong>{`${aHora(e.hora_seg)} · ${e.nombre}`}</strong>
                <div class="tenue">
                  {(e.fecha ? `Solo el ${fechaLarga(e.fecha)}` : textoDiasPrograma(e.dias)) +
                    " · " +
                    (e.tipo === "cancion" ? `🎵 ${audio?.titulo ?? "(audio borrado)"}` : `🎙 En vivo, ${Math.round(e.duracion_seg / 60)} min`) +
                    " · " +
                    (e.modo === "corte" ? "✂ En punto (corta)" : "⏳ Espera que termine") +
                    (e.activo ? "" : " · apagado")}
                </div>
              </div>
              {e.tipo === "cancion" && audio ? (
                <button class="mini-boton" title="Escuchar" onClick={() => void escuchar(audio)}>
                  🎧
                </button>
              ) : null}
              <button class="mini-boton" title="Editar" onClick={() => (evento.value = { ...e, dias: [...e.dias] })}>
                ✏
              </button>
              <button class="mini-boton" title="Borrar" onClick={() => invocar("eliminar_evento", { id: e.id }).then(fijarEventos, error)}>
                🗑
              </button>
            </div>
          );
        })}
      </section>
    </div>
  );
}

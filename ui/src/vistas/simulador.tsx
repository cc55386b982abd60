// Programación → Simulador: the next hours as the program would build them, without putting them
// on air or saving them, and a comparison with other rules.
import { signal, useSignal } from "@preact/signals";
import { cancionPorId } from "../estado/biblioteca.ts";
import { escuchar } from "../operaciones/preescucha.ts";
import { categorias } from "../estado/programacion.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { desfaseZona, hmss, mss } from "../base/tiempo.ts";
import { contar, hora12 } from "../base/textos.ts";
import type { ItemLog } from "../estado/log_final.ts";
import { CampoSelect, Etiquetado, LineaEstado } from "./campos.tsx";

interface HoraSimulada {
  fecha: string;
  hora: number;
  clock: string | null;
  color: string | null;
  programa: string | null;
  objetivo_seg: number;
  real_seg: number;
  avisos: string[];
  items: ItemLog[];
}
interface ResumenSimulacion {
  horas: number;
  canciones: number;
  jingles: number;
  comerciales: number;
  eventos: number;
  duracion_seg: number;
  canciones_distintas: number;
  artistas_distintos: number;
  con_conflicto: number;
  reglas_incumplidas: [string, number][];
  repeticiones: string[];
  espacios_vacios: string[];
  tiempo: string[];
  sobra_seg: number;
  falta_seg: number;
  por_categoria: [string, number][];
}
interface Simulacion {
  horas: HoraSimulada[];
  resumen: ResumenSimulacion;
}

type Reglas = Record<string, unknown> & {
  separacion_cancion_min: number;
  separacion_artista_min: number;
  max_artista_por_hora: number;
  max_cancion_por_dia: number;
};

const REGLAS_BASE: Reglas = {
  separacion_cancion_min: 180,
  separacion_artista_min: 30,
  separacion_album_min: 60,
  max_cancion_por_dia: 4,
  max_artista_por_hora: 2,
  obligatorias_por_dia: 2,
  relajar_si_falta: true,
};

const CAMPOS_REGLAS: [keyof Reglas & string, string][] = [
  ["separacion_cancion_min", "La misma canción no vuelve antes de (min)"],
  ["separacion_artista_min", "El mismo artista no vuelve antes de (min)"],
  ["max_artista_por_hora", "Canciones del mismo artista por hora (máx.)"],
  ["max_cancion_por_dia", "Veces al día que puede sonar una canción (máx.)"],
];

const horas = signal(6);
const resultado = signal<Simulacion | null>(null);
const base = signal<Simulacion | null>(null);
const estado = signal("");
const reglasActuales = signal<Reglas | null>(null);
const reglas = signal<Reglas | null>(null);
const excluidas = signal<number[]>([]);
const reglasComparadas = signal(false);

const offsetMin = () => desfaseZona(new Date(reloj().ahora()));
const leerSimulacion = (v: unknown): Simulacion => {
  const s = v as Simulacion;
  if (!s || !Array.isArray(s.horas) || !s.resumen) throw new Error("Respuesta no válida del programa (simulación)");
  return s;
};

/** The cards: value, label, and whether growing is better. */
const TARJETAS: [(r: ResumenSimulacion) => number, string, boolean, boolean][] = [
  [(r) => r.canciones, "canciones", true, false],
  [(r) => r.canciones_distintas, "canciones distintas", true, false],
  [(r) => r.artistas_distintos, "artistas distintos", true, false],
  [(r) => r.con_conflicto, "con reglas rotas", false, false],
  [(r) => r.repeticiones.length, "se repiten de más", false, false],
  [(r) => r.espacios_vacios.length, "horas con huecos", false, false],
  [(r) => r.sobra_seg, "tiempo que sobra", false, true],
  [(r) => r.falta_seg, "tiempo que falta", false, true],
];

const minutos = (s: number) => `${Math.round(s / 60)} min`;

function Tarjetas(props: { r: ResumenSimulacion; antes: ResumenSimulacion | null }) {
  return (
    <div class="tarjetas-cifras">
      {TARJETAS.map(([f, etiqueta, crecerEsMejor, esTiempo]) => {
        const v = f(props.r);
        const a = props.antes ? f(props.antes) : null;
        const d = a === null ? 0 : v - a;
        const clase = d === 0 ? "" : d > 0 === crecerEsMejor ? "mejor" : "peor";
        const txt = (n: number) => (esTiempo ? minutos(n) : String(n));
        return (
          <div key={etiqueta} class={`tarjeta cifra-tarjeta ${clase}`}>
            <div class="cifra">{txt(v)}</div>
            <div class="tenue">{etiqueta}</div>
            {a !== null && d !== 0 ? <div>{`${d > 0 ? "▲" : "▼"} ${txt(Math.abs(d))} (antes ${txt(a)})`}</div> : null}
          </div>
        );
      })}
    </div>
  );
}

function Lista(props: { titulo: string; lineas: string[]; vacio: string }) {
  return (
    <div class="tarjeta">
      <h4>{props.titulo}</h4>
      {props.lineas.length === 0 ? <div class="tenue">{props.vacio}</div> : props.lineas.map((l, i) => <div key={i}>{l}</div>)}
    </div>
  );
}

function HoraSim(props: { h: HoraSimulada; primera: string }) {
  const h = props.h;
  const rotas = h.items.filter((i) => i.avisos.length > 0).length;
  return (
    <details class="hora-log">
      <summary>
        {(h.fecha !== props.primera ? "Mañana " : "") + hora12(h.hora)} · {h.clock ?? "Sin Clock"}
        {h.programa ? ` · 🎭 ${h.programa}` : ""}{" "}
        <span class={h.clock && Math.abs(h.real_seg - h.objetivo_seg) > 90 ? "linea-error" : "tenue"}>
          {mss(h.real_seg)} de {mss(h.objetivo_seg)}
        </span>{" "}
        · {h.items.length} elementos{rotas ? ` · ⚠ ${rotas} con reglas rotas` : ""}
        {h.avisos
          .filter((a) => a !== "Esta hora no tiene Clock asignado")
          .map((a, k) => (
            <div key={k} class="linea-error">
              ⚠ {a}
            </div>
          ))}
      </summary>
      <table class="tabla tabla-log">
        <tbody>
          {h.items.map((it, k) => (
            <FilaSim key={k} it={it} />
          ))}
        </tbody>
      </table>
    </details>
  );
}

function FilaSim(props: { it: ItemLog }) {
  const it = props.it;
  const porQue = useSignal(false);
  const c = it.cancion_id === null ? undefined : cancionPorId(it.cancion_id);
  return (
    <tr>
      <td>{it.hora}</td>
      <td>
        {it.titulo} <span class="tenue">{it.tipo === "manual" ? "Bloque manual" : it.artista}</span>
        {porQue.value ? <div class="tenue">💡 {it.motivo}</div> : null}
      </td>
      <td>{mss(it.duracion)}</td>
      <td>
        <button class="mini-boton" title="¿Por qué esta?" onClick={() => (porQue.value = !porQue.value)}>
          ❓
        </button>
        {c ? (
          <button class="mini-boton" title="Escuchar" onClick={() => void escuchar(c)}>
            🎧
          </button>
        ) : null}
      </td>
    </tr>
  );
}

export function PestanaSimulador() {
  const corriendo = useSignal(false);
  const comparando = useSignal(false);
  const panel = useSignal(false);
  const simular = async () => {
    corriendo.value = true;
    try {
      resultado.value = leerSimulacion(await invocar("simular_programacion", { horas: horas.value, offsetMin: offsetMin() }));
      base.value = null;
      estado.value = "";
    } catch (e) {
      estado.value = `⚠ ${textoError(e)}`;
    } finally {
      corriendo.value = false;
    }
  };
  const abrirPanel = async () => {
    panel.value = !panel.value;
    if (panel.value && !reglasActuales.value) {
      try {
        const r = (await invocar("obtener_reglas_rotacion")) as Reglas;
        reglasActuales.value = { ...REGLAS_BASE, ...r };
      } catch (e) {
        estado.value = `⚠ ${textoError(e)}`;
      }
    }
    if (!reglas.value) reglas.value = { ...(reglasActuales.value ?? REGLAS_BASE) };
  };
  const comparar = async () => {
    comparando.value = true;
    try {
      const r = (await invocar("comparar_escenario", {
        horas: horas.value,
        offsetMin: offsetMin(),
        escenario: { reglas: reglas.value, excluir_categorias: excluidas.value },
      })) as { actual: unknown; con_cambios: unknown };
      base.value = leerSimulacion(r?.actual);
      resultado.value = leerSimulacion(r?.con_cambios);
      reglasComparadas.value = cambiosEnReglas();
      estado.value = "";
    } catch (e) {
      estado.value = `⚠ ${textoError(e)}`;
    } finally {
      comparando.value = false;
    }
  };
  const usarReglas = async () => {
    try {
      const separaciones = categorias.value.map((c) => [c.id, c.separacion_min ?? null]);
      await invocar("guardar_reglas_rotacion", { reglas: reglas.value, separaciones });
      reglasActuales.value = { ...reglas.value! };
      panel.value = false;
      estado.value = "✅ Las reglas nuevas ya son las de la programación real. Vuelve a generar los Final Logs que ya estaban hechos.";
    } catch (e) {
      estado.value = `⚠ ${textoError(e)}`;
    }
  };
  const actuales = reglasActuales.value ?? REGLAS_BASE;
  const cambiosEnReglas = () => !!reglas.value && CAMPOS_REGLAS.some(([k]) => reglas.value![k] !== actuales[k]);
  const s = resultado.value;
  const r = s?.resumen;
  return (
    <div>
      <p class="tenue">El simulador arma las próximas horas como lo haría ORQUIL, sin ponerlas al aire ni guardarlas, para que veas cómo quedaría.</p>
      <div class="fila-botones">
        <CampoSelect etiqueta="Simular las próximas" valor={horas.value} opciones={[1, 3, 6, 12, 24].map((n) => ({ valor: n, texto: contar(n, "hora", "horas") }))} onCambio={(v) => (horas.value = v)} />
        <button class="boton" disabled={corriendo.value} onClick={simular}>
          {corriendo.value ? "Simulando..." : "🔮 Simular"}
        </button>
        <button class="boton secundario" aria-pressed={panel.value} onClick={() => void abrirPanel()}>
          🤔 ¿Qué pasaría si...?
        </button>
      </div>
      <LineaEstado texto={estado.value} />
      {panel.value && reglas.value ? (
        <div class="tarjeta">
          <div class="fila-campos">
            {CAMPOS_REGLAS.map(([k, etiqueta]) => (
              <Etiquetado key={k} etiqueta={etiqueta}>
                {(id) => (
                  <span>
                    <input
                      id={id}
                      class="campo campo-numero"
                      type="number"
                      min={0}
                      value={reglas.value![k] as number}
                      onChange={(e) => {
                        const n = Math.max(0, Math.round(Number(e.currentTarget.value) || 0));
                        reglas.value = { ...reglas.value!, [k]: n };
                      }}
                    />
                    {reglas.value![k] !== actuales[k] ? <span class="tenue"> ahora: {String(actuales[k])}</span> : null}
                  </span>
                )}
              </Etiquetado>
            ))}
          </div>
          <div>Probar sin estas categorías (bloqueadas o sin canciones disponibles):</div>
          <div class="fila-botones">
            {categorias.value.map((c) => {
              const fuera = excluidas.value.includes(c.id);
              return (
                <button
                  key={c.id}
                  class={`chip ${fuera ? "activo" : ""}`}
                  aria-pressed={fuera}
                  onClick={() => (excluidas.value = fuera ? excluidas.value.filter((x) => x !== c.id) : [...excluidas.value, c.id])}
                >
                  {(fuera ? "🚫 " : "") + c.nombre}
                </button>
              );
            })}
          </div>
          {excluidas.value.length ? (
            <p class="tenue">Las categorías quitadas son solo para la prueba: para bloquear una de verdad, cambia el uso de sus canciones en 🎵 Música.</p>
          ) : null}
          <div class="fila-botones">
            <button class="boton" disabled={comparando.value} onClick={() => void comparar()}>
              {comparando.value ? "Comparando..." : "⚖ Comparar con lo de ahora"}
            </button>
            <button
              class="boton secundario"
              onClick={() => {
                reglas.value = { ...actuales };
                excluidas.value = [];
              }}
            >
              Deshacer cambios
            </button>
            {base.value && reglasComparadas.value ? (
              <button class="boton" onClick={() => void usarReglas()}>
                ✅ Usar estas reglas en la programación real
              </button>
            ) : null}
          </div>
        </div>
      ) : null}
      {!s || !r ? (
        <p class="tenue">Escoge cuántas horas y dale a 🔮 Simular.</p>
      ) : (
        <div>
          <Tarjetas r={r} antes={base.value?.resumen ?? null} />
          <p>
            {`${contar(r.horas, "hora", "horas")} · ${r.jingles} jingles · ${r.comerciales} comerciales · ${r.eventos} eventos · ${hmss(r.duracion_seg)} de audio` +
              (r.por_categoria.length ? " · " + r.por_categoria.map(([c, n]) => `${c}: ${n}`).join(", ") : "")}
          </p>
          <div class="listas-simulacion">
            <Lista titulo="⚠ Reglas que no se cumplen" lineas={r.reglas_incumplidas.map(([t, n]) => `${t}: ${n}`)} vacio="✅ Ninguna" />
            <Lista titulo="🔁 Se repiten de más" lineas={r.repeticiones} vacio="✅ Ninguna suena más veces de las que permiten las reglas" />
            <Lista titulo="🕳 Espacios vacíos" lineas={r.espacios_vacios} vacio="✅ No hay" />
            <Lista titulo="⏱ Tiempo de cada hora" lineas={r.tiempo} vacio="✅ Todas las horas cuadran" />
          </div>
          <h4>Hora por hora</h4>
          {s.horas.map((h, i) => (
            <HoraSim key={i} h={h} primera={s.horas[0]?.fecha ?? ""} />
          ))}
        </div>
      )}
    </div>
  );
}

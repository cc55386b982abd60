// The streaming settings page: the accounts with their live state, diagnostics and the editor.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { mostrarAviso } from "../estado/aviso.ts";
import { abrirAjustes } from "../estado/estado.ts";
import { duracionTexto, estadisticas, ETIQUETA_EVENTO, leerHistorial, type EventoHistorial } from "../estado/historial_streaming.ts";
import { sesionPanel } from "../operaciones/panel_streaming.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import {
  BITRATES,
  conectarCuenta,
  conectarTodas,
  conteos,
  cuentaLista,
  cuentaNueva,
  cuentas,
  desconectarCuenta,
  desconectarTodas,
  editando,
  errorGuardar,
  estadoDe,
  guardarCuentas,
  limpiarServidor,
  nombreCuenta,
  resumen,
  saludEnvio,
  TIPOS_SERVIDOR,
  volumen,
  volumenEnvio,
  type Cuenta,
} from "../operaciones/streaming.ts";
import { useAhora } from "./cabecera.tsx";
import { useEnLugarDe } from "./teclado.tsx";

const TAG_TIPO: Record<string, string> = { icecast: "Icecast", shoutcast2: "Shoutcast v2", shoutcast1: "Shoutcast v1" };
const ICONO_GRAVEDAD = { alta: "🔴", media: "🟡", info: "🔵" } as const;
const plural = (n: number, uno: string, varios: string) => `${n} ${n === 1 ? uno : varios}`;

function Volumen() {
  const v = volumen.value;
  return (
    <div class="tarjeta streaming-volumen">
      <label>
        🔊 Volumen de la transmisión
        <input type="range" min={0} max={1.5} step={0.01} value={v} onInput={(e) => volumenEnvio(Number(e.currentTarget.value))} />
      </label>
      <b>{Math.round(v * 100)}%</b>
      {v !== 1 ? (
        <button class="boton mini" onClick={() => volumenEnvio(1)}>
          Volver a 100%
        </button>
      ) : null}
      <p class="tenue">
        Es lo que oyen tus oyentes por Internet. No depende del volumen de la computadora ni del de Windows: puedes bajar o quitar el sonido de tus bocinas y la radio sigue
        saliendo completa. Lo normal es dejarlo en 100%.
      </p>
    </div>
  );
}

function Diagnostico(props: { c: Cuenta }) {
  const c = props.c;
  const e = estadoDe(c.id);
  const historial = useSignal<EventoHistorial[]>([]);
  const leer = () =>
    invocar("obtener_eventos_streaming", { cuenta: c.id, limite: 500 }).then(
      (v) => (historial.value = leerHistorial(v)),
      () => (historial.value = []),
    );
  useEffect(() => void leer(), [c.id, e.estado]);
  const s = saludEnvio(e, c.bitrate);
  const m = e.metricas;
  const conectado = e.estado === "conectado";
  const frase = !conectado && e.estado !== "error"
    ? "Conecta este streaming para ver cómo va en vivo."
    : s.problemas.length === 0
      ? "Todo va bien: el audio sale completo y a tiempo."
      : s.problemas.some((p) => p.gravedad === "alta")
        ? "La transmisión tiene un problema."
        : "ORQUIL encontró algunas cosas que revisar (abajo).";
  const ahoraSeg = Math.floor(reloj().ahora() / 1000);
  const actual = conectado && m ? m.sesion_seg : 0;
  const periodos: [string, number][] = [
    ["Últimas 24 horas", 86400],
    ["Últimos 7 días", 7 * 86400],
  ];
  return (
    <div class="streaming-diagnostico" role="region" aria-label={`Diagnóstico de ${c.alias || c.servidor}`}>
      <div class="fila">
        <span class="streaming-puntaje">{conectado || e.estado === "error" ? s.puntaje : "—"}</span> de 100 · Fluidez: {s.nivel}
        <button class="boton mini" onClick={() => void leer()}>
          ⟳ Actualizar
        </button>
      </div>
      <p>{frase}</p>
      {m && conectado ? (
        <table class="tabla">
          <tbody>
            <tr><td>Tiempo en línea sin cortarse</td><td>{duracionTexto(m.sesion_seg)}</td></tr>
            <tr><td>Velocidad de envío</td><td>{Math.round(m.kbps_real)} / {c.bitrate} kbps</td></tr>
            <tr><td>Respuesta del servidor</td><td>{m.latencia_ms >= 0 ? `${Math.round(m.latencia_ms)} ms` : "—"}</td></tr>
            <tr><td>Retraso del audio</td><td>{(m.cola_ms / 1000).toFixed(1)} s</td></tr>
            <tr><td>Cortes de audio (esta conexión)</td><td>{m.cortes_audio}</td></tr>
            <tr><td>Reconexiones (desde que se prendió)</td><td>{m.reconexiones}</td></tr>
          </tbody>
        </table>
      ) : null}
      {s.problemas.map((p, i) => (
        <div key={i} class="streaming-problema">
          <b>
            {ICONO_GRAVEDAD[p.gravedad]} {p.titulo}
          </b>
          <div>{p.detalle}</div>
          <div class="tenue">💡 {p.consejo}</div>
        </div>
      ))}
      <table class="tabla">
        <thead>
          <tr><th></th>{periodos.map(([t]) => <th key={t}>{t}</th>)}</tr>
        </thead>
        <tbody>
          {(() => {
            const es = periodos.map(([, v]) => estadisticas(historial.value, ahoraSeg, v, actual));
            const fila = (t: string, f: (x: (typeof es)[0]) => string) => (
              <tr key={t}><td>{t}</td>{es.map((x, i) => <td key={i}>{f(x)}</td>)}</tr>
            );
            return [
              fila("Tiempo al aire", (x) => duracionTexto(x.alAire)),
              fila("Veces que se cayó", (x) => String(x.caidas)),
              fila("Veces que se conectó", (x) => String(x.conexiones)),
              fila("Conexión más larga sin cortarse", (x) => duracionTexto(x.masLarga)),
              fila("Promedio entre caídas", (x) => (x.promedioEntreCaidas === null ? "sin caídas" : duracionTexto(x.promedioEntreCaidas))),
              fila("Última caída", (x) => (x.ultimaCaida === null ? "—" : new Date(x.ultimaCaida * 1000).toLocaleString("es-DO"))),
            ];
          })()}
        </tbody>
      </table>
      <h4>Historial de conexión</h4>
      {historial.value.length === 0 ? (
        <p class="tenue">Todavía no hay nada en el historial.</p>
      ) : (
        <ul class="streaming-historial">
          {historial.value.slice(0, 60).map((h, i) => {
            const [icono, etiqueta] = ETIQUETA_EVENTO[h.tipo] ?? ["•", h.tipo];
            return (
              <li key={i}>
                {new Date(h.fecha * 1000).toLocaleString("es-DO")} {icono} {etiqueta} {h.mensaje}
                {h.duracion_seg > 0 ? ` · duró ${duracionTexto(h.duracion_seg)}` : ""}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function TarjetaCuenta(props: { c: Cuenta }) {
  const c = props.c;
  const e = estadoDe(c.id);
  const abierto = useSignal(false);
  const borrar = useSignal(false);
  useAhora();
  const activo = e.estado === "conectado" || e.estado === "conectando" || e.estado === "error";
  let linea: string;
  if (e.estado === "conectado") {
    linea = `EN LÍNEA · ${(e.bytes / 1048576).toFixed(1)} MB enviados`;
    if (e.desde !== null) linea += " · desde hace " + duracionTexto((reloj().ahora() - e.desde) / 1000);
  } else linea = e.mensaje || "Desconectado";
  const s = saludEnvio(e, c.bitrate);
  const m = e.metricas;
  const k = conteos.value[c.id];
  const eliminar = async () => {
    if (!borrar.value) {
      borrar.value = true;
      return;
    }
    if (activo) await desconectarCuenta(c.id);
    await guardarCuentas(cuentas.value.filter((x) => x.id !== c.id));
  };
  return (
    <div class={`tarjeta streaming-cuenta estado-${e.estado}`} data-cuenta={c.id}>
      <div class="fila">
        <b>{c.alias || c.nombre || c.servidor || "Streaming sin nombre"}</b>
        <span class="etiqueta">
          {TAG_TIPO[c.tipo] ?? "Icecast"} · {c.bitrate} kbps
        </span>
        {c.origen === "kadu" ? <span class="etiqueta">Talleres Ondia</span> : null}
      </div>
      <div class="tenue">
        {c.servidor || "(sin servidor)"}:{c.puerto}
        {c.tipo === "icecast" ? c.montaje : c.tipo === "shoutcast2" ? ` · SID ${c.sid}` : ""}
        {c.conMundo ? "" : " · no se conecta con el mundito"}
      </div>
      <div class="streaming-estado">{linea}</div>
      {e.estado === "conectado" && m ? (
        <div class="tenue">
          Fluidez: ● {s.nivel} · {Math.round(m.kbps_real)} kbps enviados
          {m.latencia_ms >= 0 ? ` · servidor ${Math.round(m.latencia_ms)} ms` : ""}
          {s.problemas.length ? ` · ${plural(s.problemas.length, "aviso", "avisos")}` : ""}
          {typeof k?.oyentes === "number" ? ` · 🎧 ${plural(k.oyentes, "oyente", "oyentes")}` : ""}
        </div>
      ) : null}
      <div class="fila-botones">
        <button class="boton secundario" onClick={() => (abierto.value = !abierto.value)}>
          📊 Diagnóstico
        </button>
        {activo ? (
          <button class="boton" onClick={() => void desconectarCuenta(c.id)}>
            ⏹ Desconectar
          </button>
        ) : (
          <button class="boton" disabled={!cuentaLista(c)} onClick={() => void conectarCuenta(c)}>
            🌐 Conectar
          </button>
        )}
        <button class="boton secundario" onClick={() => (editando.value = { cuenta: { ...c }, nueva: false })}>
          ✏ Editar
        </button>
        <button
          class="boton peligro"
          title="Eliminar este streaming"
          aria-label={borrar.value ? `¿Eliminar ${nombreCuenta(c) || "este streaming"}?` : `🗑 Eliminar ${nombreCuenta(c) || "este streaming"}`}
          onClick={() => void eliminar()}
          onBlur={() => (borrar.value = false)}
        >
          {borrar.value ? "¿Eliminar?" : "🗑"}
        </button>
      </div>
      {abierto.value ? <Diagnostico c={c} /> : null}
    </div>
  );
}

function Campo(props: { etiqueta: string; children: preact.ComponentChildren }) {
  return (
    <label class="campo-etiquetado">
      <span>{props.etiqueta}</span>
      {props.children}
    </label>
  );
}

function Editor() {
  const vuelta = useEnLugarDe<HTMLDivElement>();
  const ed = editando.value!;
  const c = ed.cuenta;
  const poner = (cambios: Partial<Cuenta>) => (editando.value = { ...ed, cuenta: { ...c, ...cambios } });
  const texto = (k: "alias" | "servidor" | "montaje" | "usuario" | "clave" | "nombre" | "genero" | "url") => ({
    value: c[k],
    onInput: (e: Event) => poner({ [k]: (e.currentTarget as HTMLInputElement).value }),
  });
  const numero = (v: string) => {
    const n = Math.round(Number(v));
    return Number.isFinite(n) && v.trim() !== "" ? n : 0;
  };
  const casilla = (k: "publico" | "reconectar" | "enviarTitulos" | "conMundo", t: string) => (
    <label class="casilla">
      <input type="checkbox" checked={c[k]} onChange={(e) => poner({ [k]: e.currentTarget.checked })} />
      {t}
    </label>
  );
  const listo = (): Cuenta => {
    const d = { ...c, ...limpiarServidor(c.servidor) };
    return { ...d, puerto: Math.min(65535, Math.max(0, d.puerto)), sid: Math.max(1, d.sid) };
  };
  const guardar = async (): Promise<Cuenta | null> => {
    const final = listo();
    const existe = cuentas.value.some((x) => x.id === final.id);
    const lista = existe ? cuentas.value.map((x) => (x.id === final.id ? final : x)) : [...cuentas.value, final];
    if (!(await guardarCuentas(lista))) return null;
    editando.value = null;
    return final;
  };
  return (
    <div class="streaming-editor" ref={vuelta}>
      <div class="fila">
        <h3>{ed.nueva ? "Nuevo streaming" : "Editar streaming"}</h3>
        <button class="boton secundario" onClick={() => (editando.value = null)}>
          ← Volver a la lista
        </button>
      </div>
      <div class="rejilla-campos">
        <Campo etiqueta="Nombre para reconocerlo en la lista">
          <input class="campo" {...texto("alias")} />
        </Campo>
        <Campo etiqueta="Tipo de servidor">
          <select class="campo" aria-label="Tipo de servidor" value={c.tipo} onChange={(e) => poner({ tipo: e.currentTarget.value })}>
            {TIPOS_SERVIDOR.map(([v, t]) => (
              <option key={v} value={v}>
                {t}
              </option>
            ))}
          </select>
        </Campo>
        <Campo etiqueta="Servidor (dirección o IP)">
          <input class="campo" {...texto("servidor")} onBlur={() => poner(limpiarServidor(c.servidor))} />
        </Campo>
        <Campo etiqueta="Puerto">
          <input class="campo" type="number" min={1} max={65535} value={c.puerto} onInput={(e) => poner({ puerto: numero(e.currentTarget.value) })} />
        </Campo>
        {c.tipo === "icecast" ? (
          <>
            <Campo etiqueta="Punto de montaje">
              <input class="campo" {...texto("montaje")} />
            </Campo>
            <Campo etiqueta="Usuario">
              <input class="campo" {...texto("usuario")} autoComplete="off" />
            </Campo>
          </>
        ) : null}
        {c.tipo === "shoutcast2" ? (
          <Campo etiqueta="Stream ID (SID)">
            <input class="campo" type="number" min={1} value={c.sid} onInput={(e) => poner({ sid: numero(e.currentTarget.value) })} />
          </Campo>
        ) : null}
        <Campo etiqueta="Contraseña de la fuente (source)">
          <input class="campo" type="password" autoComplete="new-password" {...texto("clave")} />
        </Campo>
        <Campo etiqueta="Calidad (kbps)">
          <select class="campo" aria-label="Calidad (kbps)" value={String(c.bitrate)} onChange={(e) => poner({ bitrate: Number(e.currentTarget.value) })}>
            {BITRATES.map((b) => (
              <option key={b} value={String(b)}>
                {b}
                {b === 128 ? " (recomendado)" : ""}
              </option>
            ))}
          </select>
        </Campo>
        <Campo etiqueta="Nombre de la radio (lo ven los oyentes)">
          <input class="campo" {...texto("nombre")} />
        </Campo>
        <Campo etiqueta="Género">
          <input class="campo" {...texto("genero")} />
        </Campo>
        <Campo etiqueta="Página web">
          <input class="campo" {...texto("url")} />
        </Campo>
      </div>
      {casilla("publico", "Aparecer en los directorios públicos de radios")}
      {casilla("reconectar", "Reconectar solo si se cae la conexión")}
      {casilla("enviarTitulos", "Mandar el nombre de la canción que suena a los oyentes")}
      {casilla("conMundo", "Conectarlo y desconectarlo con el botón del mundito 🌐")}
      <div class="fila-botones">
        <button
          class="boton"
          onClick={async () => {
            if (await guardar()) mostrarAviso("✅ Streaming guardado.");
          }}
        >
          💾 Guardar
        </button>
        <button
          class="boton"
          disabled={!cuentaLista(listo())}
          onClick={async () => {
            const final = await guardar();
            if (!final) return;
            if (estadoDe(final.id).estado !== "desconectado") await desconectarCuenta(final.id);
            await conectarCuenta(final);
          }}
        >
          💾 Guardar y conectar
        </button>
        <button class="boton secundario" onClick={() => (editando.value = null)}>
          Cancelar
        </button>
      </div>
      {errorGuardar.value ? <p class="linea-error">{errorGuardar.value}</p> : null}
      <p class="tenue">Estos datos te los da tu proveedor de streaming: servidor, puerto, contraseña y, en Icecast, el punto de montaje.</p>
    </div>
  );
}

export function PaginaStreaming() {
  if (editando.value) return <Editor />;
  const lista = cuentas.value;
  const r = resumen.value;
  return (
    <div class="pagina-streaming">
      <div class="fila">
        <h3>Tus cuentas de streaming ({lista.length})</h3>
        {r.activo ? (
          <button class="boton secundario" onClick={() => void desconectarTodas()}>
            ⏹ Desconectar todas
          </button>
        ) : lista.length > 1 ? (
          <button class="boton secundario" onClick={() => void conectarTodas()}>
            🌐 Conectar todas
          </button>
        ) : null}
        <button class="boton" onClick={() => (editando.value = { cuenta: cuentaNueva(), nueva: true })}>
          ＋ Agregar streaming
        </button>
      </div>
      <div class="tarjeta streaming-banner">
        <span>🔗</span>
        <div>
          <b>¿Tu streaming es de Talleres Ondia?</b>
          <div class="tenue">Conecta tu cuenta y tus streamings se configuran solos, sin escribir datos.</div>
        </div>
        <button class="boton secundario" onClick={() => abrirAjustes("kadu")}>
          {sesionPanel.value ? "Ver mis streamings" : "Conectar con Talleres Ondia"}
        </button>
      </div>
      <Volumen />
      {errorGuardar.value ? <p class="linea-error">{errorGuardar.value}</p> : null}
      {lista.length === 0 ? (
        <div class="vacio">
          <div>🌐</div>
          <p>Todavía no tienes ningún streaming. Dale a "＋ Agregar streaming" para poner los datos de tu servidor.</p>
          <p class="tenue">Puedes agregar todos los que necesites (una cuenta por emisora o por servidor) y transmitir a varios a la vez.</p>
        </div>
      ) : (
        lista.map((c) => <TarjetaCuenta key={c.id} c={c} />)
      )}
      <p class="tenue">
        Todas transmiten lo que suena por la "salida al aire" (música, comerciales, pisadores y micrófono). Si usas la salida "Predeterminada de Windows", cualquier otro
        sonido de la computadora también saldría al aire; por eso conviene escoger una tarjeta solo para la radio en "Micrófono y audio".
      </p>
    </div>
  );
}

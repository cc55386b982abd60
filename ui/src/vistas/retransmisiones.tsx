// The relay screens: the settings page of stations and schedules with the test and the live
// meter, and on the start screen the relay bar (put a station on air now, cut it), the relay
// card, the notices of scheduled windows and today's windows.
import { signal, useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { alPulsarParar, faseRelevo } from "../estado/al_aire.ts";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { soyControlador } from "../estado/control.ts";
import { instantanea } from "../operaciones/en_vivo.ts";
import { abrirAjustes } from "../estado/estado.ts";
import { anotarFallo } from "../estado/aviso.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import {
  cancelarEspera,
  cortadas,
  cortarPorParar,
  cortarYa,
  declinarAviso,
  entrarRelevo,
  guardarRetransmisiones,
  horaMinuto,
  iniciadas,
  medidor,
  medirEnVivo,
  pararMedidor,
  probarConexion,
  proximaVentana,
  prueba,
  reintentos,
  relevo,
  retransmisiones,
  segundosHastaMezcla,
  ventanasDelDia,
  versionRelevo,
  volverALaMusica,
  type Conexion,
  type DocRetransmisiones,
  type Frecuencia,
  type ProgramaRelevo,
  type VentanaRelevo,
} from "../operaciones/retransmisiones.ts";
import { seMuestra } from "../estado/sesion.ts";
import { elegirArchivos } from "../puente/shell.ts";
import { fechaLocal, mss } from "../base/tiempo.ts";
import { DosClics } from "./dos_clics.tsx";
import { useAhora } from "./cabecera.tsx";
import { CajaDialogo } from "./teclado.tsx";

alPulsarParar(cortarPorParar);

const soloControl = () => (soyControlador.value ? {} : { disabled: true, title: "Otra pantalla maneja la emisora: toma el control para usar esto" });

const TIPOS: [Conexion["tipo"], string][] = [
  ["internet", "🌐 Internet (link del streaming)"],
  ["tarjeta", "🎚 Tarjeta de sonido (entrada)"],
  ["sistema", "🔊 Lo que suena en la computadora"],
];
const FRECUENCIAS: [Frecuencia, string][] = [
  ["una", "Una vez"],
  ["diario", "Todos los días"],
  ["semanal", "Semanal"],
  ["mensual", "Mensual"],
  ["anual", "Cada año"],
];
const DIAS = ["Dom", "Lun", "Mar", "Mié", "Jue", "Vie", "Sáb"];

function fechaLarga(ms: number): string {
  return new Date(ms).toLocaleDateString("es", { weekday: "long", day: "numeric", month: "long" });
}

// The device lists: loaded when the page first opens, again with "↻ Buscar tarjetas".
const tarjetas = signal<{ entradas: string[]; salidas: string[] } | null>(null);
let buscando = false;

async function buscarTarjetas(): Promise<void> {
  buscando = true;
  try {
    const r = await invocar<{ entradas?: unknown; salidas?: unknown }>("listar_tarjetas_audio");
    const lista = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
    tarjetas.value = { entradas: lista(r?.entradas), salidas: lista(r?.salidas) };
  } catch (e) {
    anotarFallo("Tarjetas de sonido", e);
    tarjetas.value ??= { entradas: [], salidas: [] };
  } finally {
    buscando = false;
  }
}

function guardar(cambio: (d: DocRetransmisiones) => DocRetransmisiones): void {
  void guardarRetransmisiones(cambio(retransmisiones.peek()));
}

function cambiarConexion(id: string, c: Partial<Conexion>): void {
  guardar((d) => ({ ...d, conexiones: d.conexiones.map((x) => (x.id === id ? { ...x, ...c } : x)) }));
  const a = relevo.peek().alAire;
  if (c.volumen !== undefined && a?.conexionId === id && faseRelevo.peek() === "al_aire")
    invocar("volumen_retransmision_entrada", { volumen: c.volumen }).catch(() => {});
}

function cambiarPrograma(id: string, p: Partial<ProgramaRelevo>): void {
  guardar((d) => ({ ...d, programas: d.programas.map((x) => (x.id === id ? { ...x, ...p } : x)) }));
}

function nuevaConexion(): void {
  guardar((d) => ({
    ...d,
    conexiones: [
      ...d.conexiones,
      { id: `c${reloj().ahora()}`, nombre: `Emisora ${d.conexiones.length + 1}`, tipo: "internet", url: "", dispositivo: "", volumen: 1, intro: "", outro: "" },
    ],
  }));
}

function nuevoPrograma(): void {
  const hoy = new Date(reloj().ahora());
  guardar((d) => ({
    ...d,
    programas: [
      ...d.programas,
      {
        id: `p${reloj().ahora()}`,
        nombre: `Retransmisión ${d.programas.length + 1}`,
        conexionId: d.conexiones[0]?.id ?? "",
        activo: true,
        frecuencia: "diario",
        fecha: fechaLocal(hoy.getTime()),
        dias: [],
        diaMes: hoy.getDate(),
        horarios: [{ inicio: "12:00", fin: "13:00" }],
        arranque: "auto",
        entrada: "corte",
        reintentar: true,
        fechaDesde: "",
        fechaHasta: "",
      },
    ],
  }));
}

function AudioDeConexion(props: { etiqueta: string; ruta: string; alCambiar: (r: string) => void }) {
  return (
    <div class="fila">
      <span>{props.etiqueta}</span>
      <span class="tenue">{props.ruta ? props.ruta.split(/[\\/]/).pop() : "Ninguno"}</span>
      <button
        class="boton mini secundario"
        onClick={async () => {
          const r = await elegirArchivos(props.etiqueta, { filtros: [{ nombre: "Audio", extensiones: ["mp3", "wav", "ogg", "flac", "m4a", "aac"] }] });
          if (r[0]) props.alCambiar(r[0]);
        }}
      >
        📁 Elegir
      </button>
      {props.ruta ? (
        <button class="boton mini secundario" onClick={() => props.alCambiar("")}>
          ✕ Quitar
        </button>
      ) : null}
    </div>
  );
}

function FichaConexion(props: { c: Conexion }) {
  const c = props.c;
  const m = medidor.value?.conexionId === c.id ? medidor.value : null;
  const p = prueba.value?.conexionId === c.id ? prueba.value : null;
  const disp = c.tipo === "tarjeta" ? tarjetas.value?.entradas : tarjetas.value?.salidas;
  return (
    <div class="tarjeta ficha-relevo" data-conexion={c.id}>
      <div class="fila">
        <label>
          Nombre
          <input type="text" maxLength={50} value={c.nombre} onChange={(e) => cambiarConexion(c.id, { nombre: (e.currentTarget as HTMLInputElement).value.slice(0, 50) })} />
        </label>
        <label>
          De dónde viene
          <select value={c.tipo} onChange={(e) => cambiarConexion(c.id, { tipo: (e.currentTarget as HTMLSelectElement).value as Conexion["tipo"], dispositivo: "" })}>
            {TIPOS.map(([v, t]) => (
              <option key={v} value={v}>
                {t}
              </option>
            ))}
          </select>
        </label>
        <DosClics
          texto="🗑"
          confirmar="Sí, borrar"
          etiqueta="Borrar esta emisora (y sus horarios)"
          accion={() => guardar((d) => ({ ...d, conexiones: d.conexiones.filter((x) => x.id !== c.id), programas: d.programas.filter((x) => x.conexionId !== c.id) }))}
        />
      </div>
      {c.tipo === "internet" ? (
        <label>
          Link del streaming
          <input type="url" placeholder="https://… (MP3, AAC, Ogg, .m3u o .pls)" value={c.url} onChange={(e) => cambiarConexion(c.id, { url: (e.currentTarget as HTMLInputElement).value })} />
        </label>
      ) : (
        <div class="fila">
          <label>
            {c.tipo === "tarjeta" ? "Entrada" : "Salida que se captura"}
            <select value={c.dispositivo} onChange={(e) => cambiarConexion(c.id, { dispositivo: (e.currentTarget as HTMLSelectElement).value })}>
              <option value="">La predeterminada</option>
              {[...new Set([...(disp ?? []), ...(c.dispositivo ? [c.dispositivo] : [])])].map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
          </label>
          <button class="boton mini secundario" onClick={() => void buscarTarjetas()}>
            ↻ Buscar tarjetas
          </button>
        </div>
      )}
      <label class="fila">
        Volumen
        <input
          type="range"
          min={0}
          max={2}
          step={0.05}
          value={c.volumen}
          onChange={(e) => cambiarConexion(c.id, { volumen: Math.min(2, Math.max(0, Math.round(Number((e.currentTarget as HTMLInputElement).value) * 20) / 20)) })}
        />
        <span>{Math.round((c.volumen ?? 1) * 100)}%</span>
      </label>
      <AudioDeConexion etiqueta="Audio de entrada (Nos vamos en vivo a…)" ruta={c.intro} alCambiar={(r) => cambiarConexion(c.id, { intro: r })} />
      <AudioDeConexion etiqueta="Audio de salida (Regresamos a…)" ruta={c.outro} alCambiar={(r) => cambiarConexion(c.id, { outro: r })} />
      <div class="fila">
        <button class="boton mini secundario" onClick={() => void probarConexion(c)}>
          🔌 Probar
        </button>
        {m ? (
          <button class="boton mini secundario" onClick={() => void pararMedidor()}>
            ⏹ Parar medidor
          </button>
        ) : (
          <button class="boton mini secundario" onClick={() => void medirEnVivo(c)} disabled={faseRelevo.value !== ""}>
            🎚 Medir en vivo
          </button>
        )}
      </div>
      {p ? (
        <div class={p.bueno ? "prueba-buena" : "tenue"} role="status">
          {p.texto}
        </div>
      ) : null}
      {m ? (
        <div class="medidor-relevo" role="status">
          <div>{m.texto}</div>
          {m.midiendo ? (
            <div class="fila">
              <div class="barra-nivel" role="meter" aria-label="Nivel de la señal" aria-valuemin={0} aria-valuemax={1} aria-valuenow={m.nivel}>
                <div style={{ width: `${Math.min(100, m.nivel * 100)}%` }} />
              </div>
              <span>{m.nivel < 0.01 ? "sin audio" : `${Math.round(m.nivel * 100)}%`}</span>
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function FichaPrograma(props: { p: ProgramaRelevo }) {
  const p = props.p;
  const doc = retransmisiones.value;
  const cambiar = (x: Partial<ProgramaRelevo>) => cambiarPrograma(p.id, x);
  const prox = p.activo ? proximaVentana(doc, p, reloj().ahora()) : null;
  const valor = (e: Event) => (e.currentTarget as HTMLInputElement).value;
  return (
    <div class="tarjeta ficha-relevo" data-programa={p.id}>
      <div class="fila">
        <label>
          Nombre
          <input type="text" maxLength={50} value={p.nombre} onChange={(e) => cambiar({ nombre: valor(e).slice(0, 50) })} />
        </label>
        <label>
          Emisora
          <select value={p.conexionId} onChange={(e) => cambiar({ conexionId: valor(e) })}>
            {doc.conexiones.map((c) => (
              <option key={c.id} value={c.id}>
                {c.nombre}
              </option>
            ))}
          </select>
        </label>
        <button class="boton mini secundario" onClick={() => cambiar({ activo: !p.activo })}>
          {p.activo ? "⏸ Apagar" : "▶ Prender"}
        </button>
        <DosClics texto="🗑" confirmar="Sí, borrar" etiqueta="Borrar este horario" accion={() => guardar((d) => ({ ...d, programas: d.programas.filter((x) => x.id !== p.id) }))} />
      </div>
      <div class="fila">
        <label>
          Cuándo
          <select value={p.frecuencia} onChange={(e) => cambiar({ frecuencia: valor(e) as Frecuencia })}>
            {FRECUENCIAS.map(([v, t]) => (
              <option key={v} value={v}>
                {t}
              </option>
            ))}
          </select>
        </label>
        {p.frecuencia === "una" || p.frecuencia === "anual" ? (
          <label>
            Fecha
            <input type="date" value={p.fecha} onChange={(e) => cambiar({ fecha: valor(e) })} />
          </label>
        ) : null}
        {p.frecuencia === "mensual" ? (
          <label>
            Día del mes
            <input type="number" min={1} max={31} value={p.diaMes} onChange={(e) => cambiar({ diaMes: Math.min(31, Math.max(1, Math.round(Number(valor(e)) || 1))) })} />
          </label>
        ) : null}
      </div>
      {p.frecuencia === "semanal" ? (
        <div class="fila">
          {DIAS.map((n, i) => {
            const si = p.dias.includes(i);
            return (
              <button key={i} class={`chip mini ${si ? "activo" : ""}`} aria-pressed={si} onClick={() => cambiar({ dias: si ? p.dias.filter((x) => x !== i) : [...p.dias, i].sort() })}>
                {n}
              </button>
            );
          })}
        </div>
      ) : null}
      {p.horarios.map((h, i) => (
        <div class="fila" key={i}>
          <label>
            Desde
            <input type="time" value={h.inicio} onChange={(e) => cambiar({ horarios: p.horarios.map((x, j) => (j === i ? { ...x, inicio: valor(e) } : x)) })} />
          </label>
          <label>
            Hasta
            <input type="time" value={h.fin} onChange={(e) => cambiar({ horarios: p.horarios.map((x, j) => (j === i ? { ...x, fin: valor(e) } : x)) })} />
          </label>
          <button class="boton mini secundario" title="Quitar este horario" onClick={() => cambiar({ horarios: p.horarios.filter((_, j) => j !== i) })}>
            ✕
          </button>
        </div>
      ))}
      <button class="boton mini secundario" onClick={() => cambiar({ horarios: [...p.horarios, { inicio: "18:00", fin: "19:00" }] })}>
        + Otra hora
      </button>
      <div class="fila">
        {(
          [
            ["auto", "⚙ Entra sola"],
            ["aviso", "🔔 Avisa y entras con el botón"],
          ] as const
        ).map(([v, t]) => (
          <button key={v} class={`chip mini ${p.arranque === v ? "activo" : ""}`} aria-pressed={p.arranque === v} onClick={() => cambiar({ arranque: v })}>
            {t}
          </button>
        ))}
      </div>
      <div class="fila">
        {(
          [
            ["corte", "✂ Corta en punto"],
            ["esperar", "⏳ Espera que termine la canción"],
          ] as const
        ).map(([v, t]) => (
          <button key={v} class={`chip mini ${p.entrada === v ? "activo" : ""}`} aria-pressed={p.entrada === v} onClick={() => cambiar({ entrada: v })}>
            {t}
          </button>
        ))}
      </div>
      <label>
        <input type="checkbox" checked={p.reintentar} onChange={(e) => cambiar({ reintentar: (e.currentTarget as HTMLInputElement).checked })} />
        Si se cae la señal, vuelve la música y se intenta otra vez cada 30 segundos
      </label>
      <div class="fila">
        <label>
          Primer día
          <input type="date" value={p.fechaDesde} onChange={(e) => cambiar({ fechaDesde: valor(e) })} />
        </label>
        <label>
          Último día
          <input type="date" value={p.fechaHasta} onChange={(e) => cambiar({ fechaHasta: valor(e) })} />
        </label>
      </div>
      {p.activo ? (
        <div class="tenue proxima-relevo">
          {prox ? `Próxima: ${fechaLarga(prox.inicio)}, de ${horaMinuto(prox.inicio)} a ${horaMinuto(prox.fin)}` : "No le queda ninguna fecha"}
        </div>
      ) : null}
    </div>
  );
}

export function PaginaRetransmisiones() {
  const doc = retransmisiones.value;
  useEffect(() => {
    if (!tarjetas.peek() && !buscando) void buscarTarjetas();
    return () => void pararMedidor();
  }, []);
  return (
    <div class="pagina-retransmisiones">
      <p>Pon al aire otra emisora: por Internet, por la entrada de la tarjeta de sonido (satélite, radio) o lo que suena en la computadora. Entra sola a su hora o con el botón 🛰 Retransmitir de Inicio.</p>
      <h3>Emisoras</h3>
      {doc.conexiones.length === 0 ? <p class="tenue">Todavía no hay emisoras guardadas.</p> : null}
      {doc.conexiones.map((c) => (
        <FichaConexion key={c.id} c={c} />
      ))}
      <button class="boton secundario" onClick={nuevaConexion}>
        + Agregar emisora
      </button>
      <h3>Horarios</h3>
      {doc.programas.map((p) => (
        <FichaPrograma key={p.id} p={p} />
      ))}
      <button class="boton secundario" onClick={nuevoPrograma} disabled={doc.conexiones.length === 0} title={doc.conexiones.length === 0 ? "Primero agrega una emisora" : undefined}>
        + Agregar horario
      </button>
      <h3>Fundido</h3>
      <label class="fila">
        Segundos del fundido al entrar y al salir
        <input
          type="number"
          min={0}
          max={10}
          step={0.5}
          value={doc.fundido}
          onChange={(e) => guardar((d) => ({ ...d, fundido: Math.min(10, Math.max(0, Math.round((Number((e.currentTarget as HTMLInputElement).value) || 0) * 2) / 2)) }))}
        />
      </label>
    </div>
  );
}

// ---- Start screen ----

function estadoVentana(v: VentanaRelevo, ahora: number): string {
  void versionRelevo.value;
  const r = relevo.value;
  if (r.alAire?.clave === v.clave && faseRelevo.value === "al_aire") return " · ● al aire";
  if (r.entrando?.clave === v.clave) return " · ⏳ entrando…";
  if (reintentos.has(v.clave)) return " · ⚠ se cayó, reintentando";
  if (cortadas.has(v.clave)) return ahora >= v.fin ? " · terminó" : " · se cortó";
  if (iniciadas.has(v.clave)) return " · hoy no";
  return v.programa.arranque === "aviso" ? " · con aviso" : " · automática";
}

function DialogoPonerAlAire(props: { cerrar: () => void }) {
  const doc = retransmisiones.value;
  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo" aria-label="🛰 Poner al aire ahora" cerrar={props.cerrar}>
        <h3>🛰 Poner al aire ahora</h3>
        {doc.conexiones.length === 0 ? <p>Todavía no hay emisoras guardadas.</p> : null}
        <div class="lista-relevos">
          {doc.conexiones.map((c) => (
            <button
              key={c.id}
              class="boton"
              onClick={() => {
                props.cerrar();
                void entrarRelevo(c, null, true);
              }}
            >
              🛰 {c.nombre}
            </button>
          ))}
        </div>
        <div class="fila-botones">
          <button
            class="boton secundario"
            onClick={() => {
              props.cerrar();
              abrirAjustes("retransmision");
            }}
          >
            ⚙ Configurar emisoras y horarios
          </button>
          <button class="boton secundario" onClick={props.cerrar}>
            Cerrar
          </button>
        </div>
      </CajaDialogo>
    </div>
  );
}

export function TarjetaRelevo() {
  const ahora = useAhora().getTime();
  const r = relevo.value;
  // Another page drives the station: its published snapshot says what is on air.
  const propio = soyControlador.value;
  const fase = propio ? faseRelevo.value : instantanea.value.relevo.fase;
  if (fase === "" || fase === "saliendo") return null;
  const a = propio ? r.alAire : null;
  const sc = soloControl();
  return (
    <div class="tarjeta tarjeta-relevo" role="region" aria-label="Retransmisión">
      <div>
        <b>{a || fase === "al_aire" ? "● EN VIVO desde" : "⏳ Conectando con"}</b> {a?.nombre ?? r.entrando?.nombre ?? (propio ? "" : instantanea.value.relevo.nombre)}
      </div>
      {a ? (
        <div class="tenue">
          <span class="descripcion-relevo">{a.descripcion}</span>
          {` · al aire hace ${mss((ahora - a.desde) / 1000)}`}
          {a.hasta !== null ? ` · sale a las ${horaMinuto(a.hasta)}` : ""}
        </div>
      ) : null}
      {a ? (
        <div class="barra-nivel" role="meter" aria-label="Nivel de la retransmisión" aria-valuemin={0} aria-valuemax={1} aria-valuenow={r.nivel}>
          <div style={{ width: `${Math.min(100, r.nivel * 100)}%` }} />
        </div>
      ) : null}
      <div class="fila">
        <button class="boton" onClick={() => void volverALaMusica()} {...sc}>
          ⏹ Volver a la música
        </button>
        <button class="boton secundario" onClick={() => void cortarYa()} {...sc}>
          ✂ Cortar ya
        </button>
      </div>
    </div>
  );
}

/** "🛰 Retransmitir" of the running order, which reads "⏹ Cortar 🛰" while a relay is on. */
export function MenuRetransmision() {
  const abierto = useSignal(false);
  if (!seMuestra("retransmision")) return null;
  const fase = faseRelevo.value;
  const sc = soloControl();
  return (
    <>
      {fase === "al_aire" || fase === "entrando" || (!soyControlador.value && instantanea.value.relevo.fase !== "") ? (
        <button class="boton peligro" onClick={() => void volverALaMusica()} {...sc}>
          ⏹ Cortar 🛰
        </button>
      ) : (
        <button class="boton secundario" onClick={() => (abierto.value = true)} {...sc} {...atributosBloqueo("retransmision")}>
          🛰 Retransmitir
        </button>
      )}
      {abierto.value ? <DialogoPonerAlAire cerrar={() => (abierto.value = false)} /> : null}
    </>
  );
}

/** What waits for the operator above the running order: a window's notice or wait, and today's windows. */
export function AvisosRetransmision() {
  const ahora = useAhora().getTime();
  if (!seMuestra("retransmision")) return null;
  const r = relevo.value;
  const fase = faseRelevo.value;
  const hoy = ventanasDelDia(retransmisiones.value, new Date(ahora));
  const sc = soloControl();
  const espera = r.enEspera;
  const falta = espera ? segundosHastaMezcla() : null;
  if (!r.aviso && !espera && hoy.length === 0) return null;
  return (
    <div class="barra-relevo">
      {r.aviso ? (
        <div class="aviso-relevo" role="alert">
          {`🔔 Es la hora de retransmitir ${r.aviso.conexion.nombre} (${r.aviso.programa.nombre}) hasta las ${horaMinuto(r.aviso.fin)}`}
          <button class="boton mini" onClick={() => r.aviso && void entrarRelevo(r.aviso.conexion, r.aviso, true)} {...sc}>
            🛰 Entrar ahora
          </button>
          <button class="boton mini secundario" onClick={declinarAviso} {...sc}>
            Hoy no
          </button>
        </div>
      ) : null}
      {espera ? (
        <div class="aviso-relevo" role="status">
          {`⏳ ${espera.conexion.nombre} entra cuando termine la canción que suena (${mss(falta ?? 0)}).`}
          <button class="boton mini" onClick={() => void entrarRelevo(espera.conexion, espera, true)} {...sc}>
            🛰 Entrar ya
          </button>
          <button class="boton mini secundario" onClick={cancelarEspera} {...sc}>
            Cancelar
          </button>
        </div>
      ) : null}
      {hoy.length > 0 ? (
        <div class="relevos-hoy">
          <b>🛰 Retransmisiones de hoy</b>
          <ul>
            {hoy.map((v) => (
              <li key={v.clave}>
                {`${horaMinuto(v.inicio)}–${horaMinuto(v.fin)} ${v.conexion.nombre}${estadoVentana(v, ahora)}`}
                {fase === "" && v.inicio <= ahora && ahora < v.fin ? (
                  <button class="boton mini secundario" onClick={() => void entrarRelevo(v.conexion, v, true)} {...sc}>
                    🛰 Entrar ahora
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </div>
  );
}

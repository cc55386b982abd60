// What the operator sees and touches while on air: the notes line, the silence band, the cards,
// the progress bar that also seeks, the engine's status line, the bottom-bar controls, the ON AIR
// badge and the live blocks of the right-hand panel.
import { useEffect, useRef, useState } from "preact/hooks";
import { buscarEnVivo, limitadorBusqueda } from "../operaciones/adelantar.ts";
import { alternarFundido, descartarNota, faseRelevo, fijarModo, fundidoCanciones, modoAlAire, nombreRelevo, nota, pulsarParar, silencio, sinServidorSonido } from "../estado/al_aire.ts";
import { anotarFallo } from "../estado/aviso.ts";
import { biblioteca } from "../estado/biblioteca.ts";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { soyControlador } from "../estado/control.ts";
import { enVivo, instantanea, type Elemento } from "../operaciones/en_vivo.ts";
import { enLinea, irA } from "../estado/estado.ts";
import { miCola } from "../estado/edicion_pauta.ts";
import { posicionReferencia } from "../operaciones/mi_cola.ts";
import { estadoStreamingInicio } from "../operaciones/streaming.ts";
import { motor, saltarAutomatico } from "../operaciones/motor_auto.ts";
import { pauta } from "../estado/pauta.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { confirmarAlAire, detener, fijarOrden, manual, ORDENES, pedidoAlAire, pausar, ponerAlAire, reanudar, siguienteManual, type Orden } from "../operaciones/reproductor.ts";
import { aHoraMinuto, aSegundos, cuentaAtras, mss, segundoDelDia } from "../base/tiempo.ts";
import { CajaDialogo } from "./teclado.tsx";

const soloControl = () =>
  soyControlador.value ? {} : { disabled: true, title: "Otra pantalla maneja la emisora: toma el control para usar esto" };

const fallo = (que: string) => (e: unknown) => anotarFallo(que, e);

export function Notas() {
  const n = nota.value;
  if (!n) return null;
  return (
    <div class={`notas ${n.critica ? "critica" : ""}`} role="alert" style={{ background: n.critica ? "#e0293b" : "#e07a29" }}>
      <span>⚠ {n.texto}</span>
      {n.critica ? (
        <button class="boton mini secundario" onClick={descartarNota}>
          Descartar
        </button>
      ) : null}
    </div>
  );
}

export function BandaSilencio() {
  const s = silencio.value;
  const sinServidor = sinServidorSonido.value;
  if (!s.activo && !sinServidor) return null;
  return (
    <div class="banda-silencio" role="alert" style={{ background: s.activo ? "#e0293b" : "#b4541a" }}>
      {s.activo ? <span>⚠ SILENCIO DETECTADO EN LA TRANSMISIÓN ({s.segundos}s) — revisa el automatizador</span> : null}
      {sinServidor ? (
        <span>🔇 No hay servidor de sonido: el aire sale por la salida nula y no suena en ninguna tarjeta. Pasa a la tarjeta elegida en cuanto el servidor de sonido llegue.</span>
      ) : null}
    </div>
  );
}

export function InsigniaAire() {
  const al = enVivo.value.alAire;
  return (
    <span class={`insignia-aire ${al ? "al-aire" : ""}`} title={al ? "Hay audio al aire ahora mismo" : "No hay audio al aire en este momento"}>
      {al ? "ON AIR" : "OFF AIR"}
    </span>
  );
}

const rango = (e: Elemento) => (e.inicio === null ? "" : `${aHoraMinuto(e.inicio)} - ${aHoraMinuto(e.inicio + Math.round(e.duracion))}`);

// Covers are asked once per song and kept for the page's life; a failure is kept as no cover.
const caratulas = new Map<number, string | null>();
export function Caratula(props: { id: number | null }) {
  const [, refrescar] = useState(0);
  const id = props.id;
  useEffect(() => {
    if (id === null || caratulas.has(id)) return;
    caratulas.set(id, null);
    invocar<string | null>("obtener_caratula", { cancionId: id }).then(
      (v) => {
        caratulas.set(id, typeof v === "string" && v ? v : null);
        refrescar((n) => n + 1);
      },
      () => {},
    );
  }, [id]);
  const src = id === null ? null : caratulas.get(id);
  return src ? <img class="caratula" src={src} alt="" /> : <div class="caratula vacia">🎵</div>;
}

// The large card: the last 6 s before the mix point, and 3.2 s after the item on air changes.
function useCambioDeAhora(ahora: Elemento | null, sonando: boolean): boolean {
  const anterior = useRef<string | null>(null);
  const [hasta, setHasta] = useState(0);
  const clave = ahora ? `${ahora.cancionId}|${ahora.titulo}` : null;
  useEffect(() => {
    if (anterior.current !== null && clave !== null && clave !== anterior.current && sonando) setHasta(reloj().ahora() + 3200);
    anterior.current = clave;
  }, [clave]);
  return reloj().ahora() < hasta;
}

export function TarjetasAlAire(props: { tarjetas: readonly string[] }) {
  const v = enVivo.value;
  const hayPauta = pauta.value.length > 0;
  const recien = useCambioDeAhora(v.ahora, v.sonando);
  const [giro, setGiro] = useState(0);
  useEffect(() => reloj().cada(3000, () => setGiro((g) => g + 1)), []);
  if (v.porEntrar && !v.girando && v.siguiente)
    return (
      <div class="tarjeta tarjeta-grande" data-tarjeta="entrando">
        <div class="inicio-tarjeta-titulo">⏭ Entrando</div>
        <Caratula id={v.siguiente.cancionId} />
        <div class="titulo-grande">{v.siguiente.titulo}</div>
        <div class="tenue">{v.siguiente.artista}</div>
      </div>
    );
  if (recien && v.ahora)
    return (
      <div class="tarjeta tarjeta-grande" data-tarjeta="al-aire-ahora">
        <div class="inicio-tarjeta-titulo">● Al aire ahora</div>
        <Caratula id={v.ahora.cancionId} />
        <div class="titulo-grande">{v.ahora.titulo}</div>
        <div class="tenue">{v.ahora.artista}</div>
      </div>
    );
  const m = manual.value;
  const pausado = m.estado === "Pausado" && !(modoAlAire.value === "automatico" && motor.value.pista);
  const insignia = pausado ? "EN PAUSA" : v.ahora ? "EN VIVO" : !hayPauta ? "SIN PROGRAMACIÓN" : "SIN AUDIO";
  const lineas: string[] = [];
  if (v.siguiente) {
    if (v.siguiente.artista) lineas.push(`🎤 ${v.siguiente.artista}`);
    if (v.siguiente.inicio !== null) lineas.push(`🕒 ${rango(v.siguiente)}`);
    if (v.sonando) lineas.push(`⏳ Entra en ${mss(v.hastaMezcla)}`);
  }
  const circ = 2 * Math.PI * 52;
  return (
    <div class="inicio-tarjetas">
      {props.tarjetas.map((t) =>
        t === "envivo" ? (
          <div key={t} class="tarjeta inicio-tarjeta" data-tarjeta="envivo">
            <div class="inicio-tarjeta-titulo">
              📡 En vivo <span class="insignia">{insignia}</span>
            </div>
            {v.ahora ? (
              <>
                <Caratula id={v.ahora.cancionId} />
                <div class="titulo-tarjeta">{v.ahora.titulo}</div>
                <div class="tenue">{v.ahora.artista}</div>
                <div class="tenue">{rango(v.ahora)}</div>
                {v.sonando ? (
                  <div class="tira">
                    <div style={{ width: `${v.avance}%` }} />
                  </div>
                ) : null}
              </>
            ) : (
              <div class="tenue">{hayPauta ? "Nada sonando ahora." : "Aún no hay programación."}</div>
            )}
          </div>
        ) : t === "siguiente" ? (
          <div key={t} class={`tarjeta inicio-tarjeta ${v.terminando ? "parpadea" : ""}`} data-tarjeta="siguiente">
            <div class="inicio-tarjeta-titulo">⏭ Siguiente canción</div>
            {v.siguiente ? (
              <>
                <Caratula id={v.siguiente.cancionId} />
                <div class="titulo-tarjeta">{v.siguiente.titulo}</div>
                <div class="tenue">{lineas.length ? lineas[giro % lineas.length] : ""}</div>
              </>
            ) : (
              <div class="tenue">{!hayPauta && !v.ahora ? "Aún no hay programación" : "Sin siguiente canción"}</div>
            )}
          </div>
        ) : (
          <div key={t} class={`tarjeta inicio-tarjeta ${v.terminando ? "terminando" : ""}`} data-tarjeta="duracion">
            <div class="inicio-tarjeta-titulo">Duración de la canción</div>
            <svg width="124" height="124" viewBox="0 0 124 124" aria-hidden="true">
              <circle cx="62" cy="62" r="52" fill="none" stroke="var(--borde)" stroke-width="8" />
              <circle
                cx="62"
                cy="62"
                r="52"
                fill="none"
                stroke="var(--acento)"
                stroke-width="8"
                stroke-dasharray={`${(circ * v.avance) / 100} ${circ}`}
                transform="rotate(-90 62 62)"
              />
            </svg>
            <div class="cifra">{v.sonando ? mss(v.restante) : "--:--"}</div>
            <div class="tenue">{v.sonando ? `de ${mss(v.total)}` : "Sin audio en curso"}</div>
          </div>
        ),
      )}
    </div>
  );
}

export function BarraProgreso() {
  const v = enVivo.value;
  const [arrastre, setArrastre] = useState<number | null>(null);
  const limitador = useRef(limitadorBusqueda((r) => buscarEnVivo(r)));
  const pista = useRef<HTMLDivElement>(null);
  const razonDe = (e: PointerEvent) => {
    const r = pista.current!.getBoundingClientRect();
    return Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
  };
  const puedo = v.sonando && soyControlador.value;
  const mostrado = arrastre !== null ? arrastre * v.total : v.transcurrido;
  const teclas = (e: KeyboardEvent) => {
    if (!puedo || v.total <= 0 || (e.key !== "ArrowLeft" && e.key !== "ArrowRight")) return;
    e.preventDefault();
    const paso = (e.shiftKey ? 15 : 5) * (e.key === "ArrowLeft" ? -1 : 1);
    void buscarEnVivo(Math.min(1, Math.max(0, (mostrado + paso) / v.total)));
  };
  return (
    <div class="barra-progreso" title={v.sonando ? "Agarra la bolita y muévela para adelantar o atrasar (o clic en cualquier punto · ← → 5 s)" : "No hay nada sonando"}>
      <span class="tiempo">{v.sonando ? mss(mostrado) : "--:--"}</span>
      <div
        ref={pista}
        class="pista-progreso"
        role="slider"
        aria-label="Posición de la canción"
        aria-valuemin={0}
        aria-valuemax={Math.round(v.total)}
        aria-valuenow={Math.round(mostrado)}
        tabIndex={puedo ? 0 : -1}
        onKeyDown={teclas}
        onPointerDown={(e) => {
          if (!puedo || e.button !== 0) return;
          (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
          const r = razonDe(e);
          setArrastre(r);
          limitador.current.mover(r);
        }}
        onPointerMove={(e) => {
          if (arrastre === null) return;
          const r = razonDe(e);
          setArrastre(r);
          limitador.current.mover(r);
        }}
        onPointerUp={(e) => {
          if (arrastre === null) return;
          const r = razonDe(e);
          limitador.current.soltar(r);
          setArrastre(null);
        }}
        onPointerCancel={() => {
          if (arrastre !== null) limitador.current.soltar(arrastre);
          setArrastre(null);
        }}
      >
        <div class="relleno" style={{ width: `${v.total > 0 ? (mostrado / v.total) * 100 : 0}%` }} />
        <div class="bolita" style={{ left: `${v.total > 0 ? (mostrado / v.total) * 100 : 0}%` }} />
      </div>
      <span class="tiempo">{v.sonando ? `-${mss(Math.max(0, v.total - mostrado))} / ${mss(v.total)}` : "--:--"}</span>
      {v.sonando && !(manual.value.estado === "Pausado" && !motor.value.pista) ? <span class="niveles" aria-hidden="true" /> : null}
    </div>
  );
}

export function LineaMotor() {
  if (modoAlAire.value !== "automatico" && instantanea.value.modo !== "automatico") return null;
  const inst = instantanea.value;
  const v = enVivo.value;
  let texto: string;
  if (faseRelevo.value === "al_aire" || inst.relevo.fase === "al_aire")
    texto = `🛰 Motor automático en pausa: retransmitiendo ${nombreRelevo.value || inst.relevo.nombre}. Al terminar sigue solo.`;
  else if (!inst.pista && inst.manual.suelta && inst.manual.cancionId === null && inst.manual.estado !== "Detenido")
    texto = `▶ Motor automático en pausa: suena la prueba ${inst.manual.suelta.titulo}. Al terminar sigue solo.`;
  else if (inst.pista) texto = `▶ Motor automático: ${inst.pista.titulo} — ${inst.pista.artista} (${mss(v.transcurrido)} / ${mss(v.total)})`;
  else if (inst.filaActual === null) texto = "Motor automático activo, esperando la hora del próximo bloque...";
  else texto = "▶ Motor automático: bloque manual en curso (sin audio).";
  return (
    <div class="linea-motor" role="status">
      {texto}
    </div>
  );
}

// Bottom bar.
export function ParteAutomatizacion() {
  const modo = instantanea.value.modo;
  return (
    <div class="fila">
      <button class={`chip ${modo === "automatico" ? "activo" : ""}`} aria-pressed={modo === "automatico"} onClick={() => fijarModo("automatico")} {...soloControl()} {...atributosBloqueo("automatico")}>
        Automático
      </button>
      <button class={`chip ${modo === "manual" ? "activo" : ""}`} aria-pressed={modo === "manual"} onClick={() => fijarModo("manual")} {...soloControl()}>
        Manual
      </button>
    </div>
  );
}

export function ParteVolumen() {
  const [nivel, setNivel] = useState(1);
  return (
    <label class="fila" title="Volumen de tus bocinas. No cambia lo que se transmite por Internet (eso va en Configuración → Streaming).">
      <span>🔊</span>
      <input
        type="range"
        aria-label="Volumen Principal"
        min={0}
        max={1}
        step={0.05}
        value={nivel}
        {...soloControl()}
        onInput={(e) => {
          const n = Number((e.currentTarget as HTMLInputElement).value);
          setNivel(n);
          invocar("volumen_audio", { nivel: n }).catch(fallo("Volumen"));
        }}
      />
      <span>{Math.round(nivel * 100)}%</span>
    </label>
  );
}

export function ParteMezcla() {
  const prendido = fundidoCanciones.value > 0;
  const orden = instantanea.value.manual.orden;
  return (
    <div>
      <label class="fila" title={prendido ? "Desactivar crossfade" : "Activar crossfade"}>
        <input type="checkbox" role="switch" aria-label="🎚 Mezcla / Crossfade" checked={prendido} onChange={alternarFundido} {...soloControl()} />
        <span>🎚 Mezcla / Crossfade</span>
      </label>
      <div class="tenue">Dirección de mezcla</div>
      <div class="fila">
        {(["secuencial", "inverso", "aleatorio", "repetir"] as Orden[]).map((o) => (
          <button key={o} class={`chip mini ${orden === o ? "activo" : ""}`} aria-pressed={orden === o} onClick={() => fijarOrden(o)} {...soloControl()}>
            {ORDENES.find((x) => x.id === o)!.barra}
          </button>
        ))}
      </div>
    </div>
  );
}

export function ParteControles() {
  const m = manual.value;
  const lista = biblioteca.value.lista;
  const tocar = () => {
    if (m.estado === "Reproduciendo") return;
    if (m.estado === "Pausado") return void reanudar().catch(fallo("Seguir"));
    const e = m.indiceActual ?? (lista.length ? 0 : null);
    if (e === null) return;
    // In "automatico" the song goes on air by hand over the engine, which goes on when it ends; in
    // either mode it asks first when something holds the air (a relay), and cuts it.
    confirmarAlAire(lista[e].titulo, () => void ponerAlAire(e).catch(fallo("Reproducir")));
  };
  // "⏹": in automatic, the mode goes to Manual (which stops the engine); in manual, stop.
  const parar = () => {
    pulsarParar();
    if (modoAlAire.peek() === "automatico") fijarModo("manual");
    else detener().catch(fallo("Detener"));
  };
  // In "automatico" the engine moves on itself: the deck and the cards stay its own.
  const siguiente = () => {
    if (modoAlAire.peek() === "automatico") return saltarAutomatico();
    if (m.indiceActual === null) return void ponerAlAire(0).catch(fallo("Siguiente"));
    const s = siguienteManual(m.indiceActual);
    if (s !== null) ponerAlAire(s).catch(fallo("Siguiente"));
  };
  const sc = soloControl();
  return (
    <div class="fila">
      <button class="boton" aria-label="Reproducir" onClick={tocar} {...sc}>
        ▶
      </button>
      <button
        class={`boton secundario ${m.estado === "Pausado" ? "activo" : ""}`}
        aria-label="Pausa"
        aria-pressed={m.estado === "Pausado"}
        disabled={!(m.estado === "Reproduciendo" || m.estado === "Pausado") || !soyControlador.value}
        onClick={() => m.estado === "Reproduciendo" && pausar().catch(fallo("Pausa"))}
      >
        ⏸
      </button>
      <button class="boton secundario" aria-label="Parar" onClick={parar} {...sc}>
        ⏹
      </button>
      <button class="boton secundario" aria-label="Siguiente" disabled={lista.length === 0 || !soyControlador.value} onClick={siguiente}>
        ⏭
      </button>
    </div>
  );
}

// Right-hand panel.
export function BloqueControl() {
  const activa = manual.value.orden;
  const [pendiente, setPendiente] = useState<Orden>(activa);
  useEffect(() => setPendiente(activa), [activa]);
  return (
    <div>
      <label>
        Modo de reproducción{" "}
        <select value={pendiente} onChange={(e) => setPendiente((e.currentTarget as HTMLSelectElement).value as Orden)}>
          {ORDENES.map((o) => (
            <option key={o.id} value={o.id}>
              {o.icono} {o.panel}
            </option>
          ))}
        </select>
      </label>
      <button class={`boton mini ${pendiente !== activa ? "activo" : ""}`} onClick={() => fijarOrden(pendiente)} {...soloControl()}>
        ✔ Aplicar
      </button>
      <button class="boton mini secundario" disabled title="Próxima fase">
        💾 Guardar
      </button>
      <button class="boton mini secundario" disabled title="Próxima fase">
        ✏ Editar
      </button>
    </div>
  );
}

export function BloqueLoQueViene() {
  const filas = pauta.value;
  void enVivo.value;
  const i = posicionReferencia(filas);
  const cola = new Set(miCola.value);
  const proximas = filas.slice(i + 1, i + 6);
  if (proximas.length === 0) return <p class="tenue">No hay nada más programado hoy.</p>;
  return (
    <ul class="lo-que-viene">
      {proximas.map((f, k) => (
        <li key={f.id}>
          {k === 0 ? "▶ " : ""}
          {f.hora.slice(0, 5)} {f.titulo} {cola.has(f.id) ? <span class="etiqueta">MI COLA</span> : <span class="tenue">{f.categoria}</span>}
        </li>
      ))}
    </ul>
  );
}

export function BloqueCortes() {
  void enVivo.value;
  const seg = Math.floor(segundoDelDia(reloj().ahora()));
  const corte = pauta.value.find((f) => f.categoria === "Comercial" && aSegundos(f.hora) > seg);
  return (
    <div>
      <div>Próximo corte en:</div>
      <div class="cifra">{corte ? cuentaAtras(aSegundos(corte.hora) - seg) : "--:--"}</div>
      {corte ? null : <div class="tenue">Sin cortes pendientes hoy</div>}
      <button class="boton mini secundario" onClick={() => irA("cortes-comerciales")}>
        Ver cortes
      </button>
    </div>
  );
}

export function BloqueEstado() {
  const v = enVivo.value;
  return (
    <div>
      <div>{enLinea.value ? "Todo en orden" : "Revisar conexión"}</div>
      <div>Conexión a Internet: {enLinea.value ? "OK" : "Sin conexión"}</div>
      <div>Audio: {v.alAire ? "Activo" : "En espera"}</div>
      <div>Streaming: {estadoStreamingInicio.value}</div>
    </div>
  );
}

export function DialogoAlAire() {
  const p = pedidoAlAire.value;
  if (!p) return null;
  const cerrar = () => (pedidoAlAire.value = null);
  return (
    <div class="capa-dialogo">
      <CajaDialogo class="dialogo" aria-label="📡 ¿Poner al aire ahora?" cerrar={cerrar}>
        <h3>📡 ¿Poner al aire ahora?</h3>
        <p>
          <b>{p.texto}</b> va a sonar <b>en la radio</b> y corta lo que está al aire en este momento.
        </p>
        <p class="tenue">Si solo quieres oírla tú mientras programas, usa 🎧 Escuchar: no sale al aire.</p>
        <div class="fila-botones">
          <button class="boton secundario" onClick={cerrar}>
            Cancelar
          </button>
          <button
            class="boton"
            onClick={() => {
              cerrar();
              p.accion();
            }}
          >
            📡 Sí, poner al aire
          </button>
        </div>
      </CajaDialogo>
    </div>
  );
}

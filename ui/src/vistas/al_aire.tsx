// What the operator sees and touches while on air: the notes line, the silence band, the cards,
// the progress bar that also seeks, the engine's status line, the bottom-bar controls, the ON AIR
// badge and the live blocks of the right-hand panel.
import { computed, useComputed, useSignal, type ReadonlySignal } from "@preact/signals";
import { useEffect, useRef, useState } from "preact/hooks";
import { buscarEnVivo, limitadorBusqueda } from "../operaciones/adelantar.ts";
import { alternarFundido, descartarNota, faseRelevo, fijarModo, fundidoCanciones, microfonoPrograma, modoAlAire, nombreRelevo, nota, pulsarParar, salidaAudio, silencio, sinServidorSonido } from "../estado/al_aire.ts";
import { lineasEstadoSistema } from "../base/estado_audio.ts";
import { anotarFallo } from "../estado/aviso.ts";
import { biblioteca } from "../estado/biblioteca.ts";
import { atributosBloqueo } from "../estado/bloqueo.ts";
import { soyControlador } from "../estado/control.ts";
import { enVivo, instantanea, type Elemento } from "../operaciones/en_vivo.ts";
import { enLinea, irA } from "../estado/estado.ts";
import { miCola } from "../estado/edicion_pauta.ts";
import { posicionAhora } from "../operaciones/mi_cola.ts";
import { estadoStreamingInicio } from "../operaciones/streaming.ts";
import { motor, saltarAutomatico } from "../operaciones/motor_auto.ts";
import { pauta } from "../estado/pauta.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { computadoEstable } from "../base/estable.ts";
import { confirmarAlAire, detener, fijarOrden, manual, ORDENES, pedidoAlAire, pausar, ponerAlAire, reanudar, siguienteManual, type Orden } from "../operaciones/reproductor.ts";
import { aHoraMinuto, aSegundos, cuentaAtras, mss, segundoDelDia } from "../base/tiempo.ts";
import { Segundero } from "./segundero.tsx";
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
  const salida = salidaAudio.value;
  // The air on a card other than the chosen one (that one is missing, or will not open).
  const otraTarjeta = !sinServidor && salida !== null && !salida.nula && !salida.enElegida;
  if (!s.activo && !sinServidor && !otraTarjeta) return null;
  return (
    <div class="banda-silencio" role="alert" style={{ background: s.activo ? "#e0293b" : "#b4541a" }}>
      {s.activo ? <span>⚠ SILENCIO DETECTADO EN LA TRANSMISIÓN ({s.segundos}s) — revisa el automatizador</span> : null}
      {sinServidor ? (
        <span>🔇 No hay servidor de sonido: el aire sale por la salida nula y no suena en ninguna tarjeta. Pasa a la tarjeta elegida en cuanto el servidor de sonido llegue.</span>
      ) : null}
      {otraTarjeta ? (
        <span>
          🔊 El aire sale por {salida.tarjeta ?? "otra tarjeta"} y no por la tarjeta elegida, que no está conectada o no se pudo abrir. Vuelve a ella sola en cuanto esté.
        </span>
      ) : null}
    </div>
  );
}

const alAire = computadoEstable(() => enVivo.value.alAire);

export function InsigniaAire() {
  const al = alAire.value;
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
function useCambioDeAhora(clave: string | null, sonando: boolean): boolean {
  const anterior = useRef<string | null>(null);
  const [recien, setRecien] = useState(false);
  useEffect(() => {
    const cambio = anterior.current !== null && clave !== null && clave !== anterior.current && sonando;
    anterior.current = clave;
    if (!cambio) return;
    setRecien(true);
    return reloj().despues(3200, () => setRecien(false));
  }, [clave]);
  return recien;
}

const datosElemento = (e: Elemento | null) => (e ? { titulo: e.titulo, artista: e.artista, cancionId: e.cancionId, rango: rango(e) } : null);

// The cards as drawn, less what counts each second: they redraw when a song, a badge or a state
// changes, and the countdowns below go straight to their texts.
const vistaTarjetas = computadoEstable(() => {
  const v = enVivo.value;
  const m = manual.value;
  const pausado = m.estado === "Pausado" && !(modoAlAire.value === "automatico" && motor.value.pista);
  const hayPauta = pauta.value.length > 0;
  return {
    entrando: v.porEntrar && !v.girando && v.siguiente !== null,
    sonando: v.sonando,
    terminando: v.terminando,
    hayPauta,
    insignia: pausado ? "EN PAUSA" : v.ahora ? "EN VIVO" : !hayPauta ? "SIN PROGRAMACIÓN" : "SIN AUDIO",
    ahora: datosElemento(v.ahora),
    siguiente: datosElemento(v.siguiente),
    total: mss(v.total),
  };
});
const CIRCULO = 2 * Math.PI * 52;
const restanteTarjeta = computed(() => (enVivo.value.sonando ? mss(enVivo.value.restante) : "--:--"));
const arcoTarjeta = computed(() => `${((CIRCULO * enVivo.value.avance) / 100).toFixed(1)} ${CIRCULO}`);
const tiraTarjeta = computed(() => `transform:translateX(${(enVivo.value.avance - 100).toFixed(2)}%)`);
/**
 * The lines of the next song's card, shown one at a time. Each keeps its own slot, all stacked in the
 * same place: turning to the next line only hides one and shows another, so it lays nothing out and
 * the card keeps the height of its tallest line.
 */
const lineasSiguiente = [
  computed(() => (enVivo.value.siguiente?.artista ? `🎤 ${enVivo.value.siguiente.artista}` : "")),
  computed(() => (enVivo.value.siguiente && enVivo.value.siguiente.inicio !== null ? `🕒 ${rango(enVivo.value.siguiente)}` : "")),
  computed(() => (enVivo.value.siguiente && enVivo.value.sonando ? `⏳ Entra en ${mss(enVivo.value.hastaMezcla)}` : "")),
];

function LineaSiguiente(props: { texto: ReadonlySignal<string>; visible: ReadonlySignal<boolean> }) {
  const clase = useComputed(() => (props.visible.value ? "" : "oculta"));
  return (
    <div class={clase}>
      <Segundero texto={props.texto} bloque />
    </div>
  );
}

export function TarjetasAlAire(props: { tarjetas: readonly string[] }) {
  const t = vistaTarjetas.value;
  const recien = useCambioDeAhora(t.ahora ? `${t.ahora.cancionId}|${t.ahora.titulo}` : null, t.sonando);
  const giro = useSignal(0);
  useEffect(() => reloj().cada(3000, () => giro.value++), []);
  const cual = useComputed(() => {
    const presentes = lineasSiguiente.flatMap((l, i) => (l.value ? [i] : []));
    return presentes.length ? presentes[giro.value % presentes.length] : -1;
  });
  const visibles = [useComputed(() => cual.value === 0), useComputed(() => cual.value === 1), useComputed(() => cual.value === 2)];
  if (t.entrando && t.siguiente)
    return (
      <div class="tarjeta tarjeta-grande" data-tarjeta="entrando">
        <div class="inicio-tarjeta-titulo">⏭ Entrando</div>
        <Caratula id={t.siguiente.cancionId} />
        <div class="titulo-grande">{t.siguiente.titulo}</div>
        <div class="tenue">{t.siguiente.artista}</div>
      </div>
    );
  if (recien && t.ahora)
    return (
      <div class="tarjeta tarjeta-grande" data-tarjeta="al-aire-ahora">
        <div class="inicio-tarjeta-titulo">● Al aire ahora</div>
        <Caratula id={t.ahora.cancionId} />
        <div class="titulo-grande">{t.ahora.titulo}</div>
        <div class="tenue">{t.ahora.artista}</div>
      </div>
    );
  return (
    <div class="inicio-tarjetas">
      {props.tarjetas.map((k) =>
        k === "envivo" ? (
          <div key={k} class="tarjeta inicio-tarjeta" data-tarjeta="envivo">
            <div class="inicio-tarjeta-titulo">
              📡 En vivo <span class="insignia">{t.insignia}</span>
            </div>
            {t.ahora ? (
              <>
                <Caratula id={t.ahora.cancionId} />
                <div class="titulo-tarjeta">{t.ahora.titulo}</div>
                <div class="tenue">{t.ahora.artista}</div>
                <div class="tenue">{t.ahora.rango}</div>
                {t.sonando ? (
                  <div class="tira">
                    <div style={tiraTarjeta} />
                  </div>
                ) : null}
              </>
            ) : (
              <div class="tenue">{t.hayPauta ? "Nada sonando ahora." : "Aún no hay programación."}</div>
            )}
          </div>
        ) : k === "siguiente" ? (
          <div key={k} class={`tarjeta inicio-tarjeta ${t.terminando ? "parpadea" : ""}`} data-tarjeta="siguiente">
            <div class="inicio-tarjeta-titulo">⏭ Siguiente canción</div>
            {t.siguiente ? (
              <>
                <Caratula id={t.siguiente.cancionId} />
                <div class="titulo-tarjeta">{t.siguiente.titulo}</div>
                <div class="tenue lineas-giro">
                  {lineasSiguiente.map((l, i) => (
                    <LineaSiguiente key={i} texto={l} visible={visibles[i]} />
                  ))}
                </div>
              </>
            ) : (
              <div class="tenue">{!t.hayPauta && !t.ahora ? "Aún no hay programación" : "Sin siguiente canción"}</div>
            )}
          </div>
        ) : (
          <div key={k} class={`tarjeta inicio-tarjeta ${t.terminando ? "terminando" : ""}`} data-tarjeta="duracion">
            <div class="inicio-tarjeta-titulo">Duración de la canción</div>
            <svg width="124" height="124" viewBox="0 0 124 124" aria-hidden="true">
              <circle cx="62" cy="62" r="52" fill="none" stroke="var(--borde)" stroke-width="8" />
              <circle cx="62" cy="62" r="52" fill="none" stroke="var(--acento)" stroke-width="8" stroke-dasharray={arcoTarjeta} transform="rotate(-90 62 62)" />
            </svg>
            <div class="cifra">
              <Segundero texto={restanteTarjeta} bloque />
            </div>
            <div class="tenue">{t.sonando ? `de ${t.total}` : "Sin audio en curso"}</div>
          </div>
        ),
      )}
    </div>
  );
}

const vistaBarra = computadoEstable(() => {
  const v = enVivo.value;
  return {
    sonando: v.sonando,
    total: v.total,
    puedo: v.sonando && soyControlador.value,
    niveles: v.sonando && !(manual.value.estado === "Pausado" && !motor.value.pista),
  };
});

export function BarraProgreso() {
  const b = vistaBarra.value;
  // While the ball is dragged the bar shows where it is, not where the song is.
  const arrastre = useSignal<number | null>(null);
  const limitador = useRef(limitadorBusqueda((r) => buscarEnVivo(r)));
  const pista = useRef<HTMLDivElement>(null);
  const mostrado = useComputed(() => (arrastre.value !== null ? arrastre.value * enVivo.value.total : enVivo.value.transcurrido));
  const razon = useComputed(() => (enVivo.value.total > 0 ? mostrado.value / enVivo.value.total : 0));
  const textoAntes = useComputed(() => (enVivo.value.sonando ? mss(mostrado.value) : "--:--"));
  const textoDespues = useComputed(() => (enVivo.value.sonando ? `-${mss(Math.max(0, enVivo.value.total - mostrado.value))} / ${mss(enVivo.value.total)}` : "--:--"));
  const valor = useComputed(() => Math.round(mostrado.value));
  // Moved, not resized: the bar and the ball change no box's size, so the second lays nothing out.
  const relleno = useComputed(() => `transform:translateX(${((razon.value - 1) * 100).toFixed(3)}%)`);
  const bolita = useComputed(() => `transform:translateX(${(razon.value * 100).toFixed(3)}%)`);
  const razonDe = (e: PointerEvent) => {
    const r = pista.current!.getBoundingClientRect();
    return Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
  };
  const teclas = (e: KeyboardEvent) => {
    const total = enVivo.peek().total;
    if (!vistaBarra.peek().puedo || total <= 0 || (e.key !== "ArrowLeft" && e.key !== "ArrowRight")) return;
    e.preventDefault();
    const paso = (e.shiftKey ? 15 : 5) * (e.key === "ArrowLeft" ? -1 : 1);
    void buscarEnVivo(Math.min(1, Math.max(0, (mostrado.peek() + paso) / total)));
  };
  return (
    <div class="barra-progreso" title={b.sonando ? "Agarra la bolita y muévela para adelantar o atrasar (o clic en cualquier punto · ← → 5 s)" : "No hay nada sonando"}>
      <span class="tiempo">
        <Segundero texto={textoAntes} />
      </span>
      <div
        ref={pista}
        class="pista-progreso"
        role="slider"
        aria-label="Posición de la canción"
        aria-valuemin={0}
        aria-valuemax={Math.round(b.total)}
        aria-valuenow={valor}
        tabIndex={b.puedo ? 0 : -1}
        onKeyDown={teclas}
        onPointerDown={(e) => {
          if (!vistaBarra.peek().puedo || e.button !== 0) return;
          (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
          const r = razonDe(e);
          arrastre.value = r;
          limitador.current.mover(r);
        }}
        onPointerMove={(e) => {
          if (arrastre.peek() === null) return;
          const r = razonDe(e);
          arrastre.value = r;
          limitador.current.mover(r);
        }}
        onPointerUp={(e) => {
          if (arrastre.peek() === null) return;
          const r = razonDe(e);
          limitador.current.soltar(r);
          arrastre.value = null;
        }}
        onPointerCancel={() => {
          const r = arrastre.peek();
          if (r !== null) limitador.current.soltar(r);
          arrastre.value = null;
        }}
      >
        <div class="caja-relleno">
          <div class="relleno" style={relleno} />
        </div>
        <div class="caja-bolita">
          <div class="via-bolita" style={bolita}>
            <div class="bolita" />
          </div>
        </div>
      </div>
      <span class="tiempo">
        <Segundero texto={textoDespues} />
      </span>
      {b.niveles ? <span class="niveles" aria-hidden="true" /> : null}
    </div>
  );
}

const textoMotor = computed(() => {
  const inst = instantanea.value;
  if (modoAlAire.value !== "automatico" && inst.modo !== "automatico") return null;
  if (faseRelevo.value === "al_aire" || inst.relevo.fase === "al_aire")
    return `🛰 Motor automático en pausa: retransmitiendo ${nombreRelevo.value || inst.relevo.nombre}. Al terminar sigue solo.`;
  if (!inst.pista && inst.manual.suelta && inst.manual.cancionId === null && inst.manual.estado !== "Detenido")
    return `▶ Motor automático en pausa: suena la prueba ${inst.manual.suelta.titulo}. Al terminar sigue solo.`;
  if (inst.pista) return `▶ Motor automático: ${inst.pista.titulo} — ${inst.pista.artista} `;
  if (inst.filaActual === null) return "Motor automático activo, esperando la hora del próximo bloque...";
  return "▶ Motor automático: bloque manual en curso (sin audio).";
});
const relojMotor = computed(() => (textoMotor.value !== null && instantanea.value.pista ? `(${mss(enVivo.value.transcurrido)} / ${mss(enVivo.value.total)})` : ""));
const vistaMotor = computed(() => (textoMotor.value === null ? null : relojMotor.value === "" ? "sin-reloj" : "con-reloj"));

export function LineaMotor() {
  const v = vistaMotor.value;
  if (v === null) return null;
  return (
    <div class="linea-motor" role="status">
      {textoMotor}
      {v === "con-reloj" ? <Segundero texto={relojMotor} /> : null}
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
  const i = posicionAhora.value;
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

const proximoCorte = computed(() => {
  void enVivo.value;
  const seg = Math.floor(segundoDelDia(reloj().ahora()));
  const corte = pauta.value.find((f) => f.categoria === "Comercial" && aSegundos(f.hora) > seg);
  return corte ? cuentaAtras(aSegundos(corte.hora) - seg) : null;
});
const hayCorte = computed(() => proximoCorte.value !== null);
const textoCorte = computed(() => proximoCorte.value ?? "--:--");

export function BloqueCortes() {
  const corte = hayCorte.value;
  return (
    <div>
      <div>Próximo corte en:</div>
      <div class="cifra">
        <Segundero texto={textoCorte} bloque />
      </div>
      {corte ? null : <div class="tenue">Sin cortes pendientes hoy</div>}
      <button class="boton mini secundario" onClick={() => irA("cortes-comerciales")}>
        Ver cortes
      </button>
    </div>
  );
}

export function BloqueEstado() {
  const l = lineasEstadoSistema({ enLinea: enLinea.value, alAire: alAire.value, salida: salidaAudio.value, sinServidor: sinServidorSonido.value, microfono: microfonoPrograma.value });
  return (
    <div>
      <div>{l.titulo}</div>
      <div>Conexión a Internet: {enLinea.value ? "OK" : "Sin conexión"}</div>
      <div>Audio: {l.audio}</div>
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

// The running order on Inicio ("Lista de Programación"): search and filter, each row's state
// refreshed every second, the row actions, the strip "Lo que viene" and the footer.
import { computed, signal, useComputed } from "@preact/signals";
import { memo } from "preact/compat";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { mostrarAviso } from "../estado/aviso.ts";
import { cancionPorId } from "../estado/biblioteca.ts";
import type { Cancion } from "../estado/cancion.ts";
import { soyControlador } from "../estado/control.ts";
import { abrirAgregar, abrirMenuCancion } from "../estado/dialogos.ts";
import { listaAmpliada } from "../estado/estado.ts";
import { irA } from "../estado/estado.ts";
import { aplicarCambiosPauta, miCola } from "../estado/edicion_pauta.ts";
import { enVivo, estadosDelOrden, instantanea, sonandoEnFila } from "../operaciones/en_vivo.ts";
import { editarFila } from "../estado/formulario_pauta.ts";
import { avisosCola, posicionAhora } from "../operaciones/mi_cola.ts";
import { cambiarPauta, pauta, type ItemPauta } from "../estado/pauta.ts";
import { colorCategoria, duracionTexto, duracionTotal, esDeEmisora, estadoFila, ALTO_FILA, filtrarFilas, iconoCategoria, planEliminarTodo } from "../estado/pauta_filas.ts";
import { escuchar } from "../operaciones/preescucha.ts";
import { pisadorJuntoA } from "../operaciones/pisadores.ts";
import { textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { confirmarAlAire, tocarDesdeFila } from "../operaciones/reproductor.ts";
import { escribir } from "../puente/almacen.ts";
import { CLAVE_AMPLIADA } from "../estado/diseno.ts";
import { abrirRevisionDia } from "../estado/revision_dia.ts";
import { seMuestra } from "../estado/sesion.ts";
import { aSegundos, segundoDelDia, mss } from "../base/tiempo.ts";
import { computadoEstable } from "../base/estable.ts";
import { adelantarEnCola, quitarDeCola } from "../operaciones/mi_cola.ts";
import { useVentanaFilas, ventanaFilas } from "../base/ventana_filas.ts";
import { DosClics } from "./dos_clics.tsx";
import { BotonHora } from "./elementos.tsx";
import { BotonPisadores } from "./pisadores.tsx";
import { MenuRetransmision } from "./retransmisiones.tsx";
import { OpcionesCategoria } from "./opciones_categoria.tsx";
import { ListasDeHoy } from "./listas_hoy.tsx";
import { CajaMenu, Saltar } from "./teclado.tsx";

const estadoLista = signal("");

/** The first song of a row: its own, or the first library song of a hand-picked list. */
function cancionDeFila(f: ItemPauta): Cancion | undefined {
  if (f.tipo === "cancion") return cancionPorId(f.cancion_id);
  if (f.tipo === "lista") return f.lista_cancion_ids.map((id) => cancionPorId(id)).find((c) => !!c);
  return undefined;
}

function ponerFilaAlAire(f: ItemPauta): void {
  if (!soyControlador.peek()) return mostrarAviso("⚠ Otra pantalla maneja la emisora: toma el control para usar esto");
  confirmarAlAire(f.titulo, () => tocarDesdeFila(pauta.peek(), f));
}

async function mover(f: ItemPauta, paso: -1 | 1): Promise<void> {
  const filas = pauta.peek();
  const i = filas.findIndex((x) => x.id === f.id);
  const otra = filas[i + paso];
  if (i < 0 || !otra) return;
  try {
    await cambiarPauta("intercambiar_hora_pauta", { idA: f.id, idB: otra.id });
  } catch (e) {
    estadoLista.value = `Error al reordenar: ${textoError(e)}`;
  }
}

function abrirMenuFila(e: MouseEvent, f: ItemPauta): void {
  const c = cancionDeFila(f);
  if (!c) return;
  abrirMenuCancion({ x: e.clientX, y: e.clientY, cancion: c, filaCola: miCola.peek().includes(f.id) ? f.id : null });
}

function MenuMas(props: { f: ItemPauta; cerrar: () => void }) {
  const f = props.f;
  const hacer = (fn: () => void) => () => {
    props.cerrar();
    fn();
  };
  return (
    <CajaMenu class="menu-mas" aria-label={`Más acciones de ${f.titulo}`} cerrar={props.cerrar}>
      <button role="menuitem" onClick={hacer(() => ponerFilaAlAire(f))}>
        📡 Poner al aire ahora
      </button>
      <button role="menuitem" onClick={hacer(() => void pisadorJuntoA(f, "antes"))}>
        🎙 Pisador antes
      </button>
      <button role="menuitem" onClick={hacer(() => void pisadorJuntoA(f, "despues"))}>
        🎙 Pisador después
      </button>
      <button role="menuitem" onClick={hacer(() => void mover(f, -1))}>
        ↑ Subir
      </button>
      <button role="menuitem" onClick={hacer(() => void mover(f, 1))}>
        ↓ Bajar
      </button>
      <DosClics
        clase="boton mini secundario"
        texto="🗑 Eliminar"
        confirmar="✅ Sí, eliminar"
        conCancelar={false}
        rol="menuitem"
        accion={() => {
          props.cerrar();
          cambiarPauta("eliminar_item_pauta", { id: f.id }).catch((e) => (estadoLista.value = `Error al eliminar: ${textoError(e)}`));
        }}
      />
    </CajaMenu>
  );
}

// The rows' marks, kept while they hold: the list redraws when a row takes the air or the next
// one changes, not every second.
const marcasLista = computadoEstable(() => {
  const v = enVivo.value;
  const inst = instantanea.value;
  const fila = v.filaAlAire === null ? undefined : pauta.value.find((f) => f.id === v.filaAlAire);
  const suena = fila ? sonandoEnFila(fila, v) : null;
  return {
    alAire: v.filaAlAire,
    siguiente: v.filaSiguiente,
    pausado: inst.manual.estado === "Pausado" && inst.pista === null,
    sonando: v.sonando,
    suena: suena ? { titulo: suena.titulo, artista: suena.artista } : null,
  };
});
// What each drawn row needs to tell its own state every second and changes only with the day: the
// row, its place and its start. A new second then costs the drawn rows alone, not the whole day.
const diaLista = computed(() => new Map(pauta.value.map((f, i) => [f.id, { f, i, inicio: aSegundos(f.hora) }])));
const segundoLista = computed(() => {
  const m = marcasLista.value;
  return { marcas: { ...m, hastaSiguiente: enVivo.value.hastaSiguiente }, ahora: Math.floor(segundoDelDia(reloj().ahora())) };
});

interface PropsFila {
  f: ItemPauta;
  n: number;
  enCola: boolean;
  alAire: boolean;
  /** What sounds under the row on air when it is not the row's own song. */
  suenaTitulo: string | null;
  suenaArtista: string | null;
  reordenar: boolean;
  /** The list's one Tab stop: this row, and only its buttons among the rows'. */
  parada: boolean;
}

/** The row that last held the keyboard focus: Tab comes back to it. */
const filaEnfocada = signal<number | null>(null);

/** Up and down walk the rows, Enter opens the row's menu; Tab leaves the list. */
function teclaFila(e: KeyboardEvent, f: ItemPauta): void {
  const fila = e.currentTarget as HTMLTableRowElement;
  if (e.target !== fila) return;
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    let otra = e.key === "ArrowDown" ? fila.nextElementSibling : fila.previousElementSibling;
    while (otra && !(otra as HTMLElement).dataset.fila) otra = e.key === "ArrowDown" ? otra.nextElementSibling : otra.previousElementSibling;
    if (otra instanceof HTMLElement) {
      otra.focus();
      otra.scrollIntoView({ block: "nearest" });
    }
  } else if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    const r = fila.getBoundingClientRect();
    abrirMenuFila({ clientX: r.left + 40, clientY: r.bottom } as MouseEvent, f);
  }
}

// Only rows whose own values changed render again on the per-second refresh.
const FilaLista = memo(function FilaLista(props: PropsFila) {
  const f = props.f;
  const [mas, setMas] = useState(false);
  const espera = useRef<(() => void) | null>(null);
  useEffect(() => () => espera.current?.(), []);
  const color = colorCategoria(f.categoria);
  const c = cancionDeFila(f);
  const tab = props.parada ? 0 : -1;
  const estado = useComputed(() => {
    const d = diaLista.value.get(f.id);
    const s = segundoLista.value;
    return d ? estadoFila(d.f, estadosDelOrden.value[d.i] ?? "futura", d.inicio, s.marcas, s.ahora) : "";
  });
  const clase = useComputed(() => `fila-pauta ${marcasLista.value.alAire === f.id ? "al-aire" : ""} ${estado.value === "Ya sonó" || estado.value === "No sonó" ? "ya-sono" : ""}`);
  return (
    <tr
      class={clase}
      data-fila={f.id}
      tabIndex={props.parada ? 0 : -1}
      onFocusIn={() => (filaEnfocada.value = f.id)}
      onKeyDown={(e) => teclaFila(e, f)}
      onClick={(e) => {
        if ((e.target as HTMLElement).closest("button, .menu-mas")) return;
        espera.current?.();
        const x = e.clientX;
        const y = e.clientY;
        espera.current = reloj().despues(260, () => {
          espera.current = null;
          abrirMenuFila({ clientX: x, clientY: y } as MouseEvent, f);
        });
      }}
      onDblClick={(e) => {
        if ((e.target as HTMLElement).closest("button, .menu-mas")) return;
        espera.current?.();
        espera.current = null;
        ponerFilaAlAire(f);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        abrirMenuFila(e, f);
      }}
    >
      <td>{props.n}</td>
      <td>
        {f.hora.slice(0, 5)}
        <div class="tenue dur-en-hora" aria-hidden="true">
          {mss(f.duracion)}
        </div>
      </td>
      <td>
        <div class="titulo-fila">
          {props.suenaTitulo ?? f.titulo} {props.enCola ? <span class="etiqueta">MI COLA</span> : null}
        </div>
        <div class="tenue">{props.suenaTitulo !== null ? props.suenaArtista : f.artista}</div>
      </td>
      <td>{mss(f.duracion)}</td>
      <td style={{ color }} title={f.categoria}>
        {iconoCategoria(f.categoria)} <span class="tipo-texto">{f.categoria}</span>
      </td>
      <td>
        <span class="estado-fila">
          <span>{estado}</span>
        </span>
      </td>
      <td class="acciones">
        {props.reordenar ? (
          <>
            <button class="boton mini secundario" tabIndex={tab} aria-label={`Subir ${f.titulo}`} onClick={() => void mover(f, -1)}>
              ↑
            </button>
            <button class="boton mini secundario" tabIndex={tab} aria-label={`Bajar ${f.titulo}`} onClick={() => void mover(f, 1)}>
              ↓
            </button>
          </>
        ) : (
          <>
            <button class="boton mini secundario solo-ancha" tabIndex={tab} title="Escuchar" aria-label={`Escuchar ${f.titulo}`} disabled={!c} onClick={() => void escuchar(c)}>
              🎧
            </button>
            <button class="boton mini secundario" tabIndex={tab} aria-label={`Menú de ${f.titulo}`} onClick={(e) => abrirMenuFila(e, f)}>
              ⏭
            </button>
            <button class="boton mini secundario" tabIndex={tab} aria-label={`Editar ${f.titulo}`} onClick={() => editarFila(f)}>
              ✏
            </button>
            <span class="caja-mas">
              <button class="boton mini secundario" tabIndex={tab} aria-label={`Más de ${f.titulo}`} aria-expanded={mas} onClick={() => setMas(!mas)}>
                ⋯
              </button>
              {mas ? <MenuMas f={f} cerrar={() => setMas(false)} /> : null}
            </span>
          </>
        )}
      </td>
    </tr>
  );
});

function LoQueViene() {
  const filas = pauta.value;
  const cola = new Set(miCola.value);
  const avisos = avisosCola.value;
  const i = posicionAhora.value;
  const proximas = filas.slice(i + 1, i + 7);
  if (proximas.length === 0) return null;
  const enCola = filas.filter((f) => cola.has(f.id)).length;
  return (
    <section class="lo-que-viene-tira" aria-label="Lo que viene">
      <div class="fila">
        <b>Lo que viene</b>
        {enCola > 0 ? <span class="etiqueta">{enCola} en mi cola</span> : null}
        <span class="tenue">Clic en una canción para ponerla en cola</span>
      </div>
      <div class="tira-proximas">
        {proximas.map((f, k) => {
          const mia = cola.has(f.id);
          const motivos = avisos.get(f.id);
          return (
            <div
              key={f.id}
              class={`proxima ${mia ? "mia" : ""}`}
              onClick={(e) => {
                if (!(e.target as HTMLElement).closest("button")) abrirMenuFila(e, f);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                abrirMenuFila(e, f);
              }}
            >
              <div class="tenue">
                {k === 0 ? "▶ " : null}
                {f.hora.slice(0, 5)} {iconoCategoria(f.categoria)} {mia ? "Mi cola" : esDeEmisora(f) ? f.categoria : "Programada"}
              </div>
              <div class="titulo-fila">{f.titulo}</div>
              {f.artista && f.artista !== "—" ? <div class="tenue">{f.artista}</div> : null}
              {mia && motivos && motivos.length ? (
                <span class="etiqueta aviso-regla" title={motivos.join(" · ")}>
                  ⚠ Regla
                </span>
              ) : null}
              {mia ? (
                <span>
                  <button class="boton mini secundario" title="Que suene siguiente" onClick={() => void adelantarEnCola(f.id)}>
                    ⏫
                  </button>
                  <button class="boton mini secundario" title="Quitar de mi cola" onClick={() => void quitarDeCola(f.id)}>
                    ✕
                  </button>
                </span>
              ) : null}
            </div>
          );
        })}
      </div>
    </section>
  );
}

/** Deletes the whole running order in one batch: on failure nothing is deleted. */
async function eliminarTodo(): Promise<void> {
  if (pauta.peek().length === 0) return;
  try {
    await aplicarCambiosPauta(planEliminarTodo(pauta.peek()));
    estadoLista.value = "";
  } catch (e) {
    estadoLista.value = `Error al eliminar: ${textoError(e)}`;
  }
}

function fijarAmpliada(v: boolean): void {
  listaAmpliada.value = v;
  escribir("local", CLAVE_AMPLIADA, v ? "1" : "0");
}

export function ListaProgramacion() {
  const filas = pauta.value;
  const marcas = marcasLista.value;
  const cola = miCola.value;
  const [busqueda, setBusqueda] = useState("");
  const [categoria, setCategoria] = useState("Todas");
  const [reordenar, setReordenar] = useState(false);
  const cuerpo = useRef<HTMLTableSectionElement>(null);
  const vistas = useMemo(() => filtrarFilas(filas, busqueda, categoria), [filas, busqueda, categoria]);
  const posicion = useMemo(() => new Map(filas.map((f, i) => [f.id, i])), [filas]);
  // A long day draws only the rows near the view, so the per-second refresh stays small.
  const ventana = useVentanaFilas(cuerpo, ALTO_FILA);
  const { desde, hasta } = ventanaFilas(vistas.length, ventana.arriba, ventana.alto, ventana.altoFila);
  // The keyboard enters the list at the row it left, else the one on air, else the first one drawn.
  const dibujadas = vistas.slice(desde, hasta);
  const paradaTab = [filaEnfocada.value, marcas.alAire].find((id) => id !== null && dibujadas.some((f) => f.id === id)) ?? dibujadas[0]?.id ?? null;
  // The row on air, centred in the central screen's scroll box. The rows are drawn near the view
  // only, so its place comes from its index and the row height rather than from its element.
  const centrar = (lista: ItemPauta[], suave: boolean) => {
    const caja = cuerpo.current?.closest(".centro-contenido");
    const t = cuerpo.current;
    const i = lista.findIndex((f) => f.id === marcas.alAire);
    if (!caja || !t || i < 0) return;
    const arriba = t.getBoundingClientRect().top - caja.getBoundingClientRect().top + caja.scrollTop;
    const alto = ventana.altoFila || ALTO_FILA;
    caja.scrollTo({ top: Math.max(0, arriba + (i + 0.5) * alto - caja.clientHeight / 2), behavior: suave ? "smooth" : "auto" });
  };
  const hoy = () => {
    setBusqueda("");
    setCategoria("Todas");
    reloj().despues(0, () => centrar(filas, false));
  };
  // Coming to this screen, and each time another row takes the air, the playing row comes into view.
  const hayTabla = vistas.length > 0;
  useEffect(() => {
    if (marcas.alAire !== null && hayTabla) centrar(vistas, true);
  }, [marcas.alAire, hayTabla]);
  return (
    <div class="lista-programacion">
      <ListasDeHoy />
      <LoQueViene />
      <div class="cabeza-lista fila">
        <h2>Lista de Programación</h2>
        <button class="boton" onClick={() => abrirAgregar({ destino: "pauta" })}>
          ＋ Agregar
        </button>
        <input class="campo buscar" aria-label="Buscar en la lista" placeholder="🔍 Buscar..." value={busqueda} onInput={(e) => setBusqueda(e.currentTarget.value)} />
        <select class="campo" aria-label="Filtrar por categoría" value={categoria} onChange={(e) => setCategoria(e.currentTarget.value)}>
          <option value="Todas">Todas</option>
          <OpcionesCategoria />
        </select>
        <button class="boton secundario" onClick={hoy}>
          📅 Hoy
        </button>
        <BotonHora />
        <MenuRetransmision />
        {seMuestra("pisadores") ? <BotonPisadores /> : null}
        <button class="boton secundario" onClick={abrirRevisionDia}>
          🔁 Reglas
        </button>
        <button class="boton secundario" onClick={() => fijarAmpliada(!listaAmpliada.value)}>
          {listaAmpliada.value ? (
            "⇥ Normal"
          ) : (
            <>
              {/* Few fonts carry the four-corners sign: it stays in the text and is drawn beside it. */}
              <span class="icono-dibujado">
                <span class="solo-lector">⛶</span>
                <svg class="icono-boton" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.2" stroke-linecap="round" aria-hidden="true">
                  <path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5" />
                </svg>
              </span>{" "}
              Ampliar
            </>
          )}
        </button>
      </div>
      {estadoLista.value ? (
        <p class="estado-linea" role="status">
          {estadoLista.value}
        </p>
      ) : null}
      {vistas.length > 0 ? <Saltar texto="Saltar la lista" destino={() => cuerpo.current?.closest(".lista-programacion")?.querySelector(".pie-lista")} /> : null}
      {filas.length === 0 ? (
        <p class="tenue vacio-lista">Aún no hay pauta armada. Ve a Programación para agregar bloques.</p>
      ) : vistas.length === 0 ? (
        <p class="tenue vacio-lista">Ningún bloque coincide con la búsqueda o el filtro.</p>
      ) : (
        <table class="tabla tabla-pauta" aria-label="Lista de Programación">
          <thead>
            <tr>
              <th class="col-n">#</th>
              <th class="col-hora">Hora</th>
              <th>Título / Artista</th>
              <th class="col-dur">Dur.</th>
              <th class="col-tipo">Tipo</th>
              <th class="col-estado">Estado</th>
              <th class="col-acciones">Acciones</th>
            </tr>
          </thead>
          <tbody ref={cuerpo}>
            {desde > 0 ? <tr aria-hidden="true" style={{ height: `${desde * ventana.altoFila}px` }} /> : null}
            {dibujadas.map((f) => {
              const i = posicion.get(f.id)!;
              return (
                <FilaLista
                  key={f.id}
                  f={f}
                  n={i + 1}
                  enCola={cola.includes(f.id)}
                  alAire={f.id === marcas.alAire}
                  suenaTitulo={f.id === marcas.alAire ? marcas.suena?.titulo ?? null : null}
                  suenaArtista={f.id === marcas.alAire ? marcas.suena?.artista ?? null : null}
                  reordenar={reordenar}
                  parada={f.id === paradaTab}
                />
              );
            })}
            {hasta < vistas.length ? <tr aria-hidden="true" style={{ height: `${(vistas.length - hasta) * ventana.altoFila}px` }} /> : null}
          </tbody>
        </table>
      )}
      <div class="pie-lista fila">
        <span>Total de elementos: {filas.length}</span>
        <span>Duración total: {duracionTexto(duracionTotal(filas))}</span>
        <button class="boton mini secundario" onClick={() => irA("programacion")}>
          ✏ Editar
        </button>
        <DosClics texto="🗑 Eliminar" confirmar="✅ Sí, borrar todo" disabled={filas.length === 0} accion={() => void eliminarTodo()} />
        <button class="boton mini secundario" onClick={() => setReordenar(!reordenar)}>
          {reordenar ? "✔ Listo" : "⇅ Reordenar"}
        </button>
      </div>
    </div>
  );
}

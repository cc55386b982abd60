// The automatic engine: once a second it looks at today's running order and the clock, starts the
// row that is due, plays the songs of list rows one after another, moves on at each track's mix
// point, fills gaps with songs the rotation rules pick, and reacts to files that fail to open.
// The audio engine never says that a song ended: every timing here comes from the page's clock
// and the library's durations and cue points. What already aired is what the play history holds
// (`estado/emisiones.ts`), never a memory of this page: a reload, another page taking the station
// or a restart of the program plays nothing twice. In Automático something always plays: with
// nothing on air, the row due starts, or else a fill.
import { signal } from "@preact/signals";
import { fijarModo, faseRelevo, fundidoCanciones, modoAlAire, mostrarNota, pruebaEnAire } from "../estado/al_aire.ts";
import { abandonarArranque, aceptarArranque, conEmision, nuevoArranque, registrarEmision, type DatosEmision } from "./arranques.ts";
import { anotarFallo } from "../estado/aviso.ts";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { categoriaDeClase, fundidoEntre, puntoDeMezcla, puntosDeCancion, resolverRuta, type Cancion } from "../estado/cancion.ts";
import { ADELANTO_ENTRADA_MS, emitidasHoy, historialLeido, refrescarEmisiones } from "../estado/emisiones.ts";
import { filaQueSigue, filasQueSiguen, mismaPieza } from "../estado/misma_emision.ts";
import { compararLugar, filaEnAireDe, frontera, lugarEnAire, proximaFila, puestasAntes, type AireEnOrden, type Lugar } from "../estado/orden_aire.ts";
import { ordenDelDia } from "../estado/orden_del_dia.ts";
import { alEmpezarCancion } from "./elementos.ts";
import { pauta, type ItemPauta } from "../estado/pauta.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { aSegundos, desfaseZona, fechaLocal, horaLocal, segundoDelDia, sumarDias } from "../base/tiempo.ts";

export interface Pista {
  ruta: string; // as the row or song holds it ("orquil://hora" stays)
  rutaResuelta: string;
  titulo: string;
  artista: string;
  duracion: number;
  ganancia: number;
  cancionId: number | null;
  salida: number; // mix point, in file seconds
  /**
   * A fill, no row's own track: with no row on air, a row that comes due takes the air from it at
   * once; after a row, it is what plays while the row's place in the order is behind.
   */
  relleno?: boolean;
}

export interface EstadoMotor extends AireEnOrden {
  /** The moment the row on air started. */
  inicioFila: number | null;
  pista: Pista | null;
  inicioPista: number | null;
  avanzando: boolean;
  cancionesLista: Cancion[];
  indiceLista: number;
  /** The row due when no fill could be found: no fill is asked again until another row is due. */
  filaSinRelleno: number | null;
  fallosSeguidos: number;
  reanudarTrasRelevo: boolean;
  /** The day the rows put before the row on air were put there; they wait for that day only. */
  fechaPendientes: string | null;
  masLejos: Lugar | null;
}

const INICIAL: EstadoMotor = {
  filaActual: null,
  filaEnAire: null,
  fechaFila: null,
  pendientes: [],
  inicioFila: null,
  pista: null,
  inicioPista: null,
  avanzando: false,
  cancionesLista: [],
  indiceLista: 0,
  filaSinRelleno: null,
  fallosSeguidos: 0,
  reanudarTrasRelevo: false,
  fechaPendientes: null,
  masLejos: null,
};

export const motor = signal<EstadoMotor>({ ...INICIAL });
const m = () => motor.peek();
const cambiar = (c: Partial<EstadoMotor>) => (motor.value = { ...motor.peek(), ...c });

export const MAX_FALLOS = 15;
export const TEXTO_CRITICO = "El motor automático encontró varias canciones fallidas seguidas y se detuvo. Revisa la pauta o la biblioteca.";

// What the engine keeps for itself beside its published state, in one place so that a page that
// stops driving forgets it in one step (`olvidarMotor`).
const interno = {
  // Every stop of the engine starts a new generation: answers of commands sent before it are old news.
  generacion: 0,
  // Starts whose command has not been answered yet: the tick waits for them rather than advancing
  // the previous track a second time. Never reset: each start takes itself off as it settles.
  arrancando: 0,
  // The order the engine last looked at.
  ordenSeguido: null as readonly ItemPauta[] | null,
  // When the engine began to wait for today's history, if it waits.
  esperandoHistorial: null as number | null,
};

/** A new generation, with nothing of the old one kept but the starts still on their way. */
function olvidarInterno(): void {
  interno.generacion++;
  interno.ordenSeguido = null;
  interno.esperandoHistorial = null;
}

/**
 * The row due by the clock: the last row whose hora is at or before now. The day's rows run in
 * hora order, so the answer is found by halving rather than by walking the whole day every second.
 */
export function filaEnHora(filas: readonly ItemPauta[], ahora: string): ItemPauta | null {
  let bajo = 0;
  let alto = filas.length;
  while (bajo < alto) {
    const medio = (bajo + alto) >>> 1;
    if (filas[medio].hora > ahora) alto = medio;
    else bajo = medio + 1;
  }
  return bajo > 0 ? filas[bajo - 1] : null;
}

export function pararMotor(): void {
  invocar("detener_audio").catch((e) => anotarFallo("Detener", e));
}

function sinPista(extra: Partial<EstadoMotor> = {}): void {
  cambiar({ pista: null, inicioPista: null, ...extra });
}

const ahora = () => reloj().ahora();
const hoy = () => fechaLocal(ahora());

// Before today's history is read, the engine does not judge what aired: it waits for it a few
// seconds (it comes in milliseconds), then goes on with what it has rather than leave the air silent.
const ESPERA_HISTORIAL_MS = 3000;
function historialDeHoyLeido(): boolean {
  if (historialLeido.peek().fecha === hoy()) {
    interno.esperandoHistorial = null;
    return true;
  }
  void refrescarEmisiones();
  interno.esperandoHistorial ??= ahora();
  return ahora() - interno.esperandoHistorial >= ESPERA_HISTORIAL_MS;
}

/** Today's order as the engine plays it: none while the 24/7 mode has not loaded today's day. */
const filasDeHoy = (): ItemPauta[] => (ordenDelDia.peek() === "vieja" ? [] : pauta.peek());

/** Whether a row of today's order is due: its time has come today. */
const vence = (f: ItemPauta) => f.hora <= horaLocal(ahora());
const faltan = (f: ItemPauta) => aSegundos(f.hora) - Math.floor(segundoDelDia(ahora()));

/**
 * Whether the list row `fila` is the list on air under another id or time: the same list, its
 * songs being played now. Starting it would take the list back to its first song.
 */
function esListaEnAire(fila: ItemPauta): boolean {
  const s = m();
  const enAire = s.filaEnAire;
  return fila.tipo === "lista" && !!enAire && enAire.id === s.filaActual && enAire.tipo === "lista" && s.cancionesLista.length > 0 && !!s.pista && mismaPieza(fila, enAire);
}

/** The row `fila` is the row on air from now on; what plays goes on as it was. */
function tomarComoEnAire(fila: ItemPauta): void {
  cambiar({ filaActual: fila.id, filaEnAire: fila, pendientes: m().pendientes.filter((id) => id !== fila.id) });
  anotarLugar(filasDeHoy());
}


/**
 * Follows the row on air into a replaced or edited order and notes the rows the change put before
 * it. A row the replacement took out is, as the program decides it, the new row of the same audio
 * paired with it in time order; a row that was after the row on air, or a new one planned from a
 * moment before it started, and is now before it without having aired, plays next. Rows put
 * before it wait for today only.
 */
function seguirPauta(filas: readonly ItemPauta[]): void {
  const d = hoy();
  if (m().fechaPendientes !== null && m().fechaPendientes !== d) cambiar({ pendientes: [], fechaPendientes: null });
  if (interno.ordenSeguido === filas) return;
  const antes = interno.ordenSeguido;
  interno.ordenSeguido = filas;
  const em = emitidasHoy();
  const s = m();
  const fronteraAntes = antes ? frontera(antes, d, em, s) : null;
  if (s.filaActual !== null && antes && !filas.some((f) => f.id === s.filaActual) && s.filaEnAire?.id === s.filaActual) {
    const k = filaQueSigue(antes, s.fechaFila ?? d, s.filaEnAire, filas, d);
    if (k !== null) tomarComoEnAire(filas[k]);
  }
  anotarLugar(filas);
  if (!antes) return;
  const porId = new Map(antes.map((f) => [f.id, f]));
  const deVuelta = new Map<number, ItemPauta>();
  for (const [vieja, nueva] of filasQueSiguen(antes, filas, d)) deVuelta.set(nueva, porId.get(vieja)!);
  const previaDe = (f: ItemPauta) => porId.get(f.id) ?? deVuelta.get(f.id);
  const ids = new Set(filas.map((f) => f.id));
  const siguen = m().pendientes.filter((id) => ids.has(id) && !em.has(id));
  const nuevas = puestasAntes(previaDe, filas, d, em, m(), fronteraAntes, frontera(filas, d, em, m()), m().inicioFila, ADELANTO_ENTRADA_MS).filter(
    (id) => !siguen.includes(id),
  );
  if (nuevas.length > 0 || siguen.length !== m().pendientes.length) cambiar({ pendientes: [...siguen, ...nuevas], fechaPendientes: d });
}

/** The place of the row on air is the furthest the air has reached, when it is further than before. */
function anotarLugar(filas: readonly ItemPauta[]): void {
  const l = lugarEnAire(filas, m(), hoy());
  const antes = m().masLejos ?? null;
  if (l && (!antes || compararLugar(l, antes) > 0)) cambiar({ masLejos: l });
}

/** The row on air, kept while its track plays though the order no longer holds it. */
function filaEnAire(filas: readonly ItemPauta[], s: EstadoMotor): ItemPauta | null {
  const f = filas.find((x) => x.id === s.filaActual);
  if (f) {
    if (s.filaEnAire !== f) cambiar({ filaEnAire: f });
    return f;
  }
  return s.pista ? filaEnAireDe(filas, s) : null;
}

/** One step of the engine. */
export function ticAutomatico(): void {
  if (modoAlAire.peek() !== "automatico" || faseRelevo.peek() !== "" || pruebaEnAire.peek()) return;
  if (!historialDeHoyLeido()) return;
  const filas = filasDeHoy();
  seguirPauta(filas);
  const s = m();
  if (s.reanudarTrasRelevo) {
    cambiar({ reanudarTrasRelevo: false });
    const fila = s.filaActual === null ? undefined : filaEnAireDe(filas, s) ?? undefined;
    if (fila && fila.tipo !== "manual") {
      cambiar({ avanzando: true, pista: null, inicioPista: null });
      void avanzarFila(fila);
    } else {
      cambiar({ filaSinRelleno: null, filaActual: null, pista: null, inicioPista: null });
      void arrancarSinFila();
    }
    return;
  }
  if (interno.arrancando > 0 || s.avanzando) return;
  if (s.filaActual === null) {
    // A track that no row holds (put on air by hand, a fill while the order waits): at its mix
    // point the air goes on as after any track; a fill gives way at once to a row that comes due,
    // so the order's next row starts at its time. Nothing on air: something starts now.
    if (s.pista && s.inicioPista !== null && (ahora() - s.inicioPista) / 1000 < s.pista.salida) {
      if (s.pista.relleno) {
        const sig = proximaFila(filas, hoy(), emitidasHoy(), s);
        if (sig && (sig.pendiente || vence(sig.fila))) void iniciarFila(sig.fila);
      }
      return;
    }
    cambiar({ avanzando: true, fallosSeguidos: s.pista ? 0 : s.fallosSeguidos });
    void arrancarSinFila();
    return;
  }
  const actual = filaEnAire(filas, s);
  if (!actual) {
    cambiar({ filaActual: null, filaEnAire: null });
    return;
  }
  const d = hoy();
  const em = emitidasHoy();
  const due = filaEnHora(filas, horaLocal(ahora()));
  const fr = frontera(filas, d, em, s);
  // Only forward, on the real timeline: the row due by the clock must come after the row on air
  // (and after every row that aired), so a row that entered early, or yesterday's last row, never
  // makes an aired row start again.
  const adelante = due && due.id !== actual.id && !em.has(due.id) && (!fr || compararLugar({ fecha: d, hora: due.hora, id: due.id }, fr) > 0);
  if (adelante && (actual.modo_transicion !== "esperar_fin" || !s.pista)) {
    void iniciarFila(due);
    return;
  }
  if (actual.tipo === "manual" && !s.pista) return;
  // Nothing sounds for this row (its file failed, it had none, a test or a relay took it): the air
  // goes on from it now, as at its mix point.
  const t = s.pista && s.inicioPista !== null ? (ahora() - s.inicioPista) / 1000 : Infinity;
  if (t >= (s.pista?.salida ?? 0)) {
    cambiar({ avanzando: true, fallosSeguidos: s.pista ? 0 : s.fallosSeguidos });
    void avanzarFila(actual);
  }
}

/**
 * "⏭" in "automatico": the engine leaves what it plays now, exactly as at the mix point (the row
 * due, the next row when it is near, the list's next song or a fill, cross-faded as usual); a
 * manual block, or an engine waiting for its next row, gives way to the row that follows. The
 * deck is the engine's, so what the cards show is what sounds. While a relay holds the air, or a
 * start is still on its way, a press does nothing.
 */
export function saltarAutomatico(): void {
  if (modoAlAire.peek() !== "automatico" || faseRelevo.peek() !== "") return;
  const s = m();
  if (s.avanzando || interno.arrancando > 0) return;
  const filas = filasDeHoy();
  seguirPauta(filas);
  const actual = s.filaActual === null ? null : filaEnAire(filas, s);
  if (actual && actual.tipo !== "manual") {
    cambiar({ avanzando: true, fallosSeguidos: 0 });
    void avanzarFila(actual);
    return;
  }
  const sig = proximaFila(filas, hoy(), emitidasHoy(), m());
  if (sig) {
    cambiar({ filaSinRelleno: null });
    void iniciarFila(sig.fila);
  }
}

/**
 * `fecha`: the date the row airs for; today's unless a day running late past midnight goes on with
 * the rows of the day before.
 */
export async function iniciarFila(fila: ItemPauta, fecha = hoy()): Promise<void> {
  // The list on air, brought by another row, goes on at the song it plays: never from its first.
  if (esListaEnAire(fila)) {
    tomarComoEnAire(fila);
    cambiar({ avanzando: false });
    return;
  }
  cambiar({
    filaActual: fila.id,
    filaEnAire: fila,
    fechaFila: fecha,
    inicioFila: ahora(),
    avanzando: false,
    indiceLista: 0,
    filaSinRelleno: null,
    pendientes: m().pendientes.filter((id) => id !== fila.id),
  });
  anotarLugar(filasDeHoy());
  if (fila.tipo === "manual") {
    pararMotor();
    sinPista({ cancionesLista: [] });
    registrarEmision({ titulo: fila.titulo, artista: fila.artista, categoria: fila.categoria, tipo: "manual", origen: "automatico", cancion_id: null, duracion: null, fila_id: fila.id });
    return;
  }
  if (fila.tipo === "lista") {
    const gen = interno.generacion;
    // The tick waits while the list is read, as for any start on its way.
    interno.arrancando++;
    let canciones: Cancion[];
    try {
      canciones = await cancionesDeLista(fila);
    } finally {
      interno.arrancando--;
    }
    if (gen !== interno.generacion || m().filaActual !== fila.id) return;
    cambiar({ cancionesLista: canciones });
    // A list with nothing playable leaves no silence: the rules fill until a later row is due.
    if (canciones.length === 0) return elegirRelleno();
    // A list that begins with the song on air begins, for this pass, with the song after it.
    const k = canciones.length > 1 && suenaYa(canciones[0].id, canciones[0].ruta) ? 1 : 0;
    cambiar({ indiceLista: k });
    return tocarCancion(canciones[k], fila);
  }
  cambiar({ cancionesLista: [] });
  // A song row without a file or a length has nothing to play: the rules fill in its place.
  if (!fila.ruta || !(typeof fila.duracion === "number" && fila.duracion > 0)) return elegirRelleno();
  // The song on air is never started again, whatever row brings it: that row is the one on air,
  // and the track plays on to its own mix point. A fill airs no row: a row of its song that comes
  // due over it starts its own airing.
  if (!m().pista?.relleno && suenaYa(fila.cancion_id, fila.ruta)) return;
  const c = cancionPorId(fila.cancion_id);
  return tocarAutomatico(fila.ruta, c?.ganancia ?? 1, fila.titulo, fila.artista, fila.duracion, fila.categoria, fila.cancion_id, "automatico", false, fila.id);
}

/** Whether the track on air, still sounding, is this song (the library song, else the file). */
function suenaYa(cancionId: number | null, ruta: string | null): boolean {
  const s = m();
  if (!s.pista || s.inicioPista === null || (ahora() - s.inicioPista) / 1000 >= s.pista.duracion) return false;
  if (cancionId !== null || s.pista.cancionId !== null) return cancionId === s.pista.cancionId;
  return !!ruta && ruta === s.pista.ruta;
}

/** A song of the list row `fila`. */
const tocarCancion = (c: Cancion, fila: ItemPauta) =>
  tocarAutomatico(c.ruta, c.ganancia ?? 1, c.titulo, c.artista, c.duracion ?? 0, fila.categoria, c.id, "automatico", false, fila.id);

export async function tocarAutomatico(
  ruta: string,
  ganancia: number,
  titulo: string,
  artista: string,
  duracion: number,
  categoria: string,
  cancionId: number | null,
  origen: DatosEmision["origen"] = "automatico",
  sobreOtro = false,
  filaId: number | null = null,
  relleno = false,
): Promise<void> {
  const gen = interno.generacion;
  const cancion = cancionPorId(cancionId);
  const anterior = m().pista;
  const ini = puntosDeCancion(cancion).ini;
  const f = fundidoEntre(anterior ? cancionPorId(anterior.cancionId) : null, cancion, fundidoCanciones.peek());
  interno.arrancando++;
  try {
    let resuelta;
    try {
      resuelta = await resolverRuta(ruta);
    } catch (e) {
      anotarFallo("Motor automático", e);
      if (gen === interno.generacion) falloDePista();
      return;
    }
    const dur = resuelta.duracion ?? cancion?.duracion ?? duracion;
    const salida = puntoDeMezcla(cancion, dur, f);
    // The program records the play, with its row, as its engine starts it.
    const datos: DatosEmision = { titulo, artista, categoria, tipo: "cancion", origen, cancion_id: cancionId, duracion, fila_id: filaId, ...(relleno ? { relleno } : {}) };
    const a = nuevoArranque(resuelta.ruta, "cancion");
    try {
      if (anterior || sobreOtro) await invocar("cruzar_a_cancion", { ruta: resuelta.ruta, duracion: f, ganancia, inicio: ini, ...conEmision(datos, salida) });
      else await invocar("reproducir_audio", { ruta: resuelta.ruta, ganancia, inicio: ini, ...conEmision(datos, salida) });
    } catch (e) {
      abandonarArranque(a);
      anotarFallo("Motor automático", e);
      if (gen === interno.generacion) falloDePista();
      return;
    }
    if (gen !== interno.generacion) {
      abandonarArranque(a);
      return;
    }
    const pista: Pista = {
      ruta,
      rutaResuelta: resuelta.ruta,
      titulo,
      artista,
      duracion: dur,
      ganancia,
      cancionId,
      salida,
      relleno,
    };
    if (!aceptarArranque(a, () => gen === interno.generacion && m().pista === pista && falloDePista())) {
      falloDePista();
      return;
    }
    cambiar({ pista, inicioPista: ahora() - ini * 1000, avanzando: false });
    alEmpezarCancion({ cancionId, categoria, artista });
  } finally {
    interno.arrancando--;
  }
}

function idsOrdenados(v: unknown): number[] {
  if (!Array.isArray(v)) return [];
  return v
    .map((x) => (typeof x === "number" ? x : x && typeof x === "object" ? ((x as { cancion_id?: unknown; id?: unknown }).cancion_id ?? (x as { id?: unknown }).id) : null))
    .filter((x): x is number => typeof x === "number");
}

export async function cancionesDeLista(fila: ItemPauta): Promise<Cancion[]> {
  if (fila.lista_carpeta) {
    let carpeta: Cancion[];
    try {
      const v = await invocar<Cancion[]>("obtener_canciones_carpeta", { carpeta: fila.lista_carpeta });
      carpeta = Array.isArray(v) ? v : [];
    } catch (e) {
      anotarFallo("Carpeta de la lista", e);
      return [];
    }
    try {
      const orden = idsOrdenados(await invocar("ordenar_por_reglas", { candidatos: carpeta.map((c) => c.id), offsetMin: desfaseZona(new Date(ahora())) }));
      const porId = new Map(carpeta.map((c) => [c.id, c]));
      const ordenadas = orden.map((id) => porId.get(id)).filter((c): c is Cancion => !!c);
      if (ordenadas.length > 0) return ordenadas;
    } catch (e) {
      anotarFallo("Orden de la lista", e);
    }
    return carpeta;
  }
  return fila.lista_cancion_ids.map((id) => cancionPorId(id)).filter((c): c is Cancion => !!c);
}

/**
 * What follows the row `fila` when its track reaches its mix point (or fails, or ends): a row put
 * before it (after a list, once a later row is due), else the next row not aired when its time
 * has come (a day running late goes on in order), else for a list its next song, for a song row
 * the next row when it is less than 120 s away, else a fill.
 */
export async function avanzarFila(fila: ItemPauta): Promise<void> {
  const filas = filasDeHoy();
  seguirPauta(filas);
  const sig = proximaFila(filas, hoy(), emitidasHoy(), m());
  let vencida = sig && (sig.pendiente || vence(sig.fila)) ? sig.fila : undefined;
  // A list is on air until a later row comes due: a row put before it waits for that moment, and
  // then goes first.
  if (fila.tipo === "lista" && sig?.pendiente) {
    const orden = proximaFila(filas, hoy(), emitidasHoy(), m(), false);
    if (!orden || !vence(orden.fila)) vencida = undefined;
  }
  if (vencida && esListaEnAire(vencida)) {
    // The list on air came back as the next row: it is the row on air, and goes on from there.
    tomarComoEnAire(vencida);
    return avanzarFila(vencida);
  }
  // A day running late past midnight goes on in order: the rows of the day before that came after
  // the row on air, all due before midnight, play before today's.
  const deAyer = sig?.pendiente ? null : filaDeAyerQueSigue(filas, fila);
  if (deAyer) return iniciarFila(deAyer, m().fechaFila!);
  if (vencida) return iniciarFila(vencida);
  if (fila.tipo === "lista") {
    const s = m();
    if (s.indiceLista + 1 < s.cancionesLista.length) {
      cambiar({ indiceLista: s.indiceLista + 1 });
      return tocarCancion(s.cancionesLista[s.indiceLista + 1], fila);
    }
    if (s.cancionesLista.length > 0) {
      cambiar({ indiceLista: 0 });
      let canciones = s.cancionesLista;
      if (fila.lista_carpeta) {
        const gen = interno.generacion;
        const nuevas = await cancionesDeLista(fila);
        if (gen !== interno.generacion) return;
        if (nuevas.length > 0) canciones = nuevas;
        cambiar({ cancionesLista: canciones });
      }
      return tocarCancion(canciones[0], fila);
    }
    return elegirRelleno();
  }
  if (sig && !sig.pendiente && faltan(sig.fila) <= 120) return iniciarFila(sig.fila);
  return elegirRelleno();
}

/**
 * After `fila`, on air for the day before today: the next row of that day (by time, then id) that
 * no play since `fila` started names. None when `fila` airs for today, or when the order is no
 * longer the one it came from (the 24/7 mode puts each day's own order on air).
 */
function filaDeAyerQueSigue(filas: readonly ItemPauta[], fila: ItemPauta): ItemPauta | null {
  const s = m();
  if (s.filaActual !== fila.id || s.fechaFila === null || s.inicioFila === null || sumarDias(s.fechaFila, 1) !== hoy()) return null;
  if (!filas.some((f) => f.id === fila.id)) return null;
  const desde = s.inicioFila;
  const sonadas = new Set(historialLeido.peek().escuchas.filter((e) => e.timestamp >= desde).map((e) => e.fila_id));
  return filas.find((f) => (f.hora > fila.hora || (f.hora === fila.hora && f.id > fila.id)) && !sonadas.has(f.id)) ?? null;
}

/**
 * The air goes on with no row on air (the mode just became Automático, a page took over, a track
 * that no row holds ended): a row put before the last one aired; the row due, when it has not aired
 * and comes after every row that did; the next row when it is less than 120 s away; else a fill,
 * unless none could be found for the row due now.
 */
async function arrancarSinFila(): Promise<void> {
  const filas = filasDeHoy();
  seguirPauta(filas);
  const d = hoy();
  const em = emitidasHoy();
  const s = m();
  const sig = proximaFila(filas, d, em, s);
  if (sig?.pendiente) return iniciarFila(sig.fila);
  const due = filaEnHora(filas, horaLocal(ahora()));
  const fr = frontera(filas, d, em, s);
  if (due && due.id !== s.filaSinRelleno && !em.has(due.id) && (!fr || compararLugar({ fecha: d, hora: due.hora, id: due.id }, fr) > 0))
    return iniciarFila(due);
  if (sig && vence(sig.fila)) return iniciarFila(sig.fila);
  // After a track that no row held, the next row near its time comes in now, as at any mix point;
  // with nothing on air a fill holds the air and the row starts at its own time.
  if (s.pista && sig && faltan(sig.fila) <= 120) return iniciarFila(sig.fila);
  const marca = due?.id ?? -1;
  if (s.filaSinRelleno === marca && !s.pista) {
    cambiar({ avanzando: false });
    return;
  }
  return elegirRelleno();
}

/**
 * A library song put on air by hand in "automatico" (Música's ▶, the song menu's "📡 Poner al
 * aire ahora"): it becomes the engine's track, cross-faded from what sounds and timed as what it
 * is, its own length and mix point, so the cards and the next row's countdown follow it and, at
 * its mix point, the engine goes on as after any track: the row due, the next row when near, or a
 * fill. The row on air stays the engine's place in the order. Starts still on their way are old
 * news. `sobreOtro`: something that is not the engine's track sounds (a test), and fades out under it.
 */
export async function ponerAMano(c: Cancion, sobreOtro = false): Promise<void> {
  if (modoAlAire.peek() !== "automatico") return;
  interno.generacion++;
  cambiar({ avanzando: false, fallosSeguidos: 0, reanudarTrasRelevo: false });
  await tocarAutomatico(c.ruta, c.ganancia ?? 1, c.titulo, c.artista, c.duracion ?? 0, categoriaDeClase(c.categoria_clase), c.id, "manual", sobreOtro);
}

/**
 * Back to "automatico" while the manual player plays a library song: that song is what is on air,
 * so it becomes the engine's track as it sounds (never cut, never started again), and the row of
 * today's order it was played from, when it has one, is the row on air. At its mix point the
 * engine cross-fades into the first row not yet aired, or a fill, as after any track.
 */
export function tomarDeManual(c: Cancion, rutaResuelta: string, inicio: number, filaId: number | null): void {
  if (modoAlAire.peek() !== "automatico") return;
  const fila = filaId === null ? undefined : filasDeHoy().find((f) => f.id === filaId);
  const dur = c.duracion ?? 0;
  const pista: Pista = {
    ruta: c.ruta,
    rutaResuelta,
    titulo: c.titulo,
    artista: c.artista,
    duracion: dur,
    ganancia: c.ganancia ?? 1,
    cancionId: c.id,
    salida: puntoDeMezcla(c, dur, fundidoEntre(c, null, fundidoCanciones.peek())),
  };
  // A list row played by hand goes on at the song that sounds.
  const lista = fila?.tipo === "lista" && !fila.lista_carpeta ? fila.lista_cancion_ids.map((id) => cancionPorId(id)).filter((x): x is Cancion => !!x) : [];
  const indice = Math.max(0, lista.findIndex((x) => x.id === c.id));
  interno.generacion++;
  cambiar({
    filaActual: fila ? fila.id : null,
    filaEnAire: fila ?? null,
    fechaFila: hoy(),
    inicioFila: inicio,
    pista,
    inicioPista: inicio,
    avanzando: false,
    cancionesLista: lista,
    indiceLista: indice,
    filaSinRelleno: null,
    reanudarTrasRelevo: false,
    pendientes: fila ? m().pendientes.filter((id) => id !== fila.id) : m().pendientes,
  });
  anotarLugar(filasDeHoy());
}

/** What the page that drove the station last published of the engine: its row and its track. */
export interface AireHeredado {
  filaActual: number | null;
  fechaFila: string | null;
  pendientes: number[];
  masLejos: Lugar | null;
  pista: (Pista & { inicio: number }) | null;
  lista: { ids: number[]; indice: number };
}

/**
 * A page that takes the station (reloaded, or another page taking over) takes the engine's track
 * as it sounds, with its row and its mix point, from what the last driving page published: what
 * plays is never cut or started again, and the air goes on from it at its mix point. A track
 * already over is not taken.
 */
export function heredarAire(h: AireHeredado): void {
  const p = h.pista;
  if (!p || p.inicio === null || ahora() >= p.inicio + p.duracion * 1000) return;
  const fila = h.filaActual === null ? null : pauta.peek().find((f) => f.id === h.filaActual) ?? null;
  const lista = h.lista.ids.map((id) => cancionPorId(id)).filter((x): x is Cancion => !!x);
  interno.generacion++;
  motor.value = {
    ...INICIAL,
    filaActual: fila ? fila.id : null,
    filaEnAire: fila,
    fechaFila: fila ? h.fechaFila ?? hoy() : null,
    inicioFila: p.inicio,
    pendientes: h.pendientes,
    fechaPendientes: h.pendientes.length > 0 ? hoy() : null,
    masLejos: h.masLejos,
    pista: {
      ruta: p.ruta,
      rutaResuelta: p.rutaResuelta,
      titulo: p.titulo,
      artista: p.artista,
      duracion: p.duracion,
      ganancia: p.ganancia,
      cancionId: p.cancionId,
      salida: p.salida,
      relleno: p.relleno === true,
    },
    inicioPista: p.inicio,
    cancionesLista: lista.length === h.lista.ids.length ? lista : [],
    indiceLista: lista.length === h.lista.ids.length ? h.lista.indice : 0,
  };
}

/** What a page keeps of the engine beside what plays: read from the last snapshot published. */
export interface NotasDelAire {
  filaActual: number | null;
  fechaFila?: string | null;
  pendientes?: number[];
  masLejos?: Lugar | null;
  lista: { ids: number[]; indice: number };
}

const numero = (x: unknown): number | null => (typeof x === "number" && Number.isFinite(x) ? x : null);

/**
 * What plays on the program's decks (`obtener_pletinas`) as the engine's track for a page taking
 * over: the file, its row, its record and where it is now come from the program, which started it;
 * a paused or ended track is nothing to take. The rows put before the row on air and the furthest
 * place reached are a page's notes, taken from the last snapshot; its list, only when it speaks of
 * the same row.
 */
export function aireDePletinas(v: unknown, notas: NotasDelAire | null): AireHeredado | null {
  const d = v && typeof v === "object" ? (v as { actual?: unknown }).actual : null;
  if (!d || typeof d !== "object") return null;
  const p = d as { ruta?: unknown; fila_id?: unknown; registro?: unknown; salida?: unknown; posicion?: unknown; pausada?: unknown };
  const posicion = numero(p.posicion);
  if (typeof p.ruta !== "string" || posicion === null || p.pausada === true) return null;
  const reg = (p.registro && typeof p.registro === "object" ? p.registro : {}) as { titulo?: unknown; artista?: unknown; cancion_id?: unknown; duracion?: unknown; relleno?: unknown };
  const cancionId = numero(reg.cancion_id);
  const c = cancionPorId(cancionId);
  const filaId = numero(p.fila_id);
  const fila = filaId === null ? null : pauta.peek().find((f) => f.id === filaId) ?? null;
  const duracion = numero(reg.duracion) ?? c?.duracion ?? 0;
  const mismaFila = !!fila && notas?.filaActual === fila.id;
  let lista = { ids: [] as number[], indice: 0 };
  if (fila?.tipo === "lista") {
    if (mismaFila && notas) lista = notas.lista;
    else if (!fila.lista_carpeta) lista = { ids: fila.lista_cancion_ids, indice: Math.max(0, fila.lista_cancion_ids.indexOf(cancionId ?? -1)) };
  }
  return {
    filaActual: fila ? fila.id : null,
    fechaFila: mismaFila ? notas?.fechaFila ?? null : null,
    pendientes: notas?.pendientes ?? [],
    masLejos: notas?.masLejos ?? null,
    pista: {
      ruta: (fila && fila.tipo !== "lista" ? fila.ruta : null) ?? c?.ruta ?? p.ruta,
      rutaResuelta: p.ruta,
      titulo: typeof reg.titulo === "string" ? reg.titulo : c?.titulo ?? "",
      artista: typeof reg.artista === "string" ? reg.artista : c?.artista ?? "",
      duracion,
      ganancia: c?.ganancia ?? 1,
      cancionId,
      salida: numero(p.salida) ?? duracion,
      inicio: ahora() - posicion * 1000,
      relleno: reg.relleno === true,
    },
    lista,
  };
}

// Fill candidates: every music song not blocked, built once per library version.
let candidatos: { version: number; ids: number[] } = { version: -1, ids: [] };
export function candidatosRelleno(): number[] {
  const b = biblioteca.peek();
  if (candidatos.version !== b.version) {
    const ids: number[] = [];
    for (const c of b.lista) if (c.uso !== "bloqueada" && (!c.categoria_clase || c.categoria_clase === "musica")) ids.push(c.id);
    candidatos = { version: b.version, ids };
  }
  return candidatos.ids;
}

/**
 * A song the rules pick; the row on air, if any, stays the engine's place. When there is no pick
 * the air stops and no fill is asked again until another row is due.
 */
export async function elegirRelleno(): Promise<void> {
  const gen = interno.generacion;
  const actual = m().pista?.cancionId;
  let elegida: Cancion | undefined;
  try {
    // The program keeps out, while another can be had, the songs of the rows due soon by this
    // page's clock.
    const r = await invocar<{ cancion_id?: unknown } | null>("elegir_por_reglas", {
      candidatos: candidatosRelleno(),
      excluir: typeof actual === "number" ? [actual] : [],
      offsetMin: desfaseZona(new Date(ahora())),
      reloj_ms: Math.round(ahora()),
    });
    if (r && typeof r.cancion_id === "number") elegida = cancionPorId(r.cancion_id);
  } catch (e) {
    anotarFallo("Relleno", e);
  }
  if (gen !== interno.generacion) return;
  if (!elegida) {
    pararMotor();
    sinPista({ filaSinRelleno: filaEnHora(filasDeHoy(), horaLocal(ahora()))?.id ?? -1, filaActual: null, avanzando: false });
    return;
  }
  return tocarAutomatico(elegida.ruta, elegida.ganancia ?? 1, elegida.titulo, elegida.artista, elegida.duracion ?? 0, "Música", elegida.id, "automatico", false, null, true);
}

/**
 * A track of the engine did not start (refused, or the engine could not open it): count it and
 * move on as at the mix point; past the limit, stop and hand over to Manual.
 */
export function falloDePista(): void {
  const s = m();
  if (modoAlAire.peek() !== "automatico") return;
  const fallos = s.fallosSeguidos + 1;
  cambiar({ fallosSeguidos: fallos, pista: null, inicioPista: null, avanzando: false });
  if (fallos > MAX_FALLOS) {
    pararMotor();
    cambiar({ filaActual: null });
    fijarModo("manual");
    mostrarNota(TEXTO_CRITICO, true);
    return;
  }
  const fila = s.filaActual === null ? null : filaEnAireDe(filasDeHoy(), s);
  cambiar({ avanzando: true });
  void (fila ? avanzarFila(fila) : arrancarSinFila());
}

/** A failure event that matched no start in flight: it counts only for the track on air. */
export function falloFueraDeVuelo(ruta: string): void {
  const s = m();
  if (modoAlAire.peek() === "automatico" && s.pista && (s.pista.rutaResuelta === ruta || s.pista.ruta === ruta)) falloDePista();
}

/** Leaving "automatico": the engine stops, and the audio with it when a row or a track was on air. */
export function salirDeAutomatico(): void {
  interno.generacion++;
  const habia = m().filaActual !== null || m().pista !== null;
  cambiar({ fallosSeguidos: 0, filaSinRelleno: null });
  if (habia) {
    // A test file on air is the operator's: it plays on in "manual".
    if (!pruebaEnAire.peek()) pararMotor();
    cambiar({ filaActual: null, filaEnAire: null, pista: null, inicioPista: null, avanzando: false, indiceLista: 0, cancionesLista: [] });
  }
}

/** Losing the controller role: timers stop elsewhere; the state is forgotten, the audio goes on. */
export function olvidarMotor(): void {
  olvidarInterno();
  motor.value = { ...INICIAL };
}

/** The relay code's seam: after a relay ends in "automatico", the next tick moves on. */
export function reanudarTrasRelevo(): void {
  cambiar({ reanudarTrasRelevo: true });
}

/**
 * A test file took the air: the engine lets its track go (answers still on their way are old
 * news) and keeps its row, to move on from it when the air comes back (`reanudarTrasRelevo`).
 */
export function cederAire(): void {
  interno.generacion++;
  sinPista({ avanzando: false });
}

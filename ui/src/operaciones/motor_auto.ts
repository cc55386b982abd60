// The automatic engine: once a second it looks at today's running order and the clock, starts the
// row that is due, plays the songs of list rows one after another, moves on at each track's mix
// point, fills gaps with songs the rotation rules pick, and reacts to files that fail to open.
// The audio engine never says that a song ended: every timing here comes from the page's clock
// and the library's durations and cue points.
import { signal } from "@preact/signals";
import { fijarModo, faseRelevo, fundidoCanciones, modoAlAire, mostrarNota, pruebaEnAire } from "../estado/al_aire.ts";
import { abandonarArranque, aceptarArranque, nuevoArranque, registrarEmision, type DatosEmision } from "./arranques.ts";
import { anotarFallo } from "../estado/aviso.ts";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { categoriaDeClase, fundidoEntre, puntoDeMezcla, puntosDeCancion, resolverRuta, type Cancion } from "../estado/cancion.ts";

import { alEmpezarCancion } from "./elementos.ts";
import { pauta, type ItemPauta } from "../estado/pauta.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { aSegundos, desfaseZona, fechaLocal, horaLocal, segundoDelDia } from "../base/tiempo.ts";

export interface Pista {
  ruta: string; // as the row or song holds it ("orquil://hora" stays)
  rutaResuelta: string;
  titulo: string;
  artista: string;
  duracion: number;
  ganancia: number;
  cancionId: number | null;
  salida: number; // mix point, in file seconds
}

export interface EstadoMotor {
  filaActual: number | null;
  /** The row on air as last seen in the order, and the local date it started on. */
  filaEnAire: ItemPauta | null;
  fechaFila: string | null;
  pista: Pista | null;
  inicioPista: number | null;
  avanzando: boolean;
  cancionesLista: Cancion[];
  indiceLista: number;
  filaSinRelleno: number | null;
  fallosSeguidos: number;
  reanudarTrasRelevo: boolean;
  /** Rows of today's order that went on air today (by the engine or by hand), and that day. */
  emitidas: ReadonlyMap<number, Emision>;
  fechaEmitidas: string | null;
}

const INICIAL: EstadoMotor = {
  filaActual: null,
  filaEnAire: null,
  fechaFila: null,
  pista: null,
  inicioPista: null,
  avanzando: false,
  cancionesLista: [],
  indiceLista: 0,
  filaSinRelleno: null,
  fallosSeguidos: 0,
  reanudarTrasRelevo: false,
  emitidas: new Map(),
  fechaEmitidas: null,
};

/** One airing of a row: its audio and its planned start, as last seen in the order. */
export interface Emision {
  clave: string | null;
  hora: string;
}

export const motor = signal<EstadoMotor>({ ...INICIAL });
const m = () => motor.peek();
const cambiar = (c: Partial<EstadoMotor>) => (motor.value = { ...motor.peek(), ...c });

export const MAX_FALLOS = 15;
export const TEXTO_CRITICO = "El motor automático encontró varias canciones fallidas seguidas y se detuvo. Revisa la pauta o la biblioteca.";

// Every stop of the engine starts a new generation: answers of commands sent before it are old news.
let generacion = 0;
// A start whose command has not been answered yet: the tick waits for it rather than advancing the
// previous track a second time.
let arrancando = 0;

/**
 * The row due by the clock: the last row whose hora is at or before now. The day's rows run in
 * hora order, so the answer is found by halving rather than by walking the whole day every second.
 */
export function filaEnHora(filas: ItemPauta[], ahora: string): ItemPauta | null {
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

/**
 * The audio a row puts on air: the same song (or file) for song rows (a cartridge, a voice or any
 * other timed item too), the same folder, or the same songs, for list rows. A block without audio
 * has none.
 */
export function mismaPieza(a: ItemPauta, b: ItemPauta): boolean {
  if (a.tipo !== b.tipo) return false;
  if (a.tipo === "lista") {
    if (a.lista_carpeta || b.lista_carpeta) return a.lista_carpeta === b.lista_carpeta;
    return a.lista_cancion_ids.length === b.lista_cancion_ids.length && a.lista_cancion_ids.every((id, i) => id === b.lista_cancion_ids[i]);
  }
  if (a.tipo !== "cancion") return false;
  if (a.cancion_id !== null || b.cancion_id !== null) return a.cancion_id === b.cancion_id;
  return !!a.ruta && a.ruta === b.ruta;
}

/** The song a song row puts on air, as one key: its library song, else its file; none for other rows. */
function cancionDeFila(f: ItemPauta): string | null {
  if (f.tipo !== "cancion") return null;
  if (f.cancion_id !== null) return `c${f.cancion_id}`;
  return f.ruta ? `r${f.ruta}` : null;
}

/**
 * The length of the song the row on air plays: its track's own. A row whose song is not on air
 * (it failed to open, or a song put on air by hand took its place) plays nothing that could start
 * again: none.
 */
function largoEnAire(fila: ItemPauta): number {
  const s = m();
  if (s.pista && s.filaActual === fila.id && s.cancionesLista.length === 0 && cancionDeFila(fila) === (s.pista.cancionId !== null ? `c${s.pista.cancionId}` : `r${s.pista.ruta}`)) return s.pista.duracion;
  return 0;
}

/**
 * Whether `x` is the row on air `fila` under another id or time: the same audio at its time, or,
 * for a song row, the same song starting within that song's own length of its start, earlier or
 * later. An edit before it or an order built afresh moves it by a few seconds; it is still the
 * song that plays, never a next one.
 */
function esLaMisma(x: ItemPauta, fila: ItemPauta, largo: number): boolean {
  if (x.hora === fila.hora && mismaPieza(x, fila)) return true;
  const c = cancionDeFila(fila);
  return c !== null && cancionDeFila(x) === c && Math.abs(aSegundos(x.hora) - aSegundos(fila.hora)) <= largo;
}

/** How far an edit before it may move the row on air, either way, and still leave it the same airing. */
export const VENTANA_MISMA_EMISION = 60 * 60;

/**
 * The row that is now the row on air `fila`, which a replacement took out: the row of the same
 * audio planned nearest its start within the hour, however far an edit before it moved it. The
 * program keeps the row's id on its own replacements; this finds it on any other path.
 */
export function mismaFilaMovida(filas: ItemPauta[], fila: ItemPauta): ItemPauta | null {
  const inicio = aSegundos(fila.hora);
  let mejor: ItemPauta | null = null;
  let distancia = Infinity;
  for (const x of filas) {
    if (!mismaPieza(x, fila)) continue;
    const d = Math.abs(aSegundos(x.hora) - inicio);
    if (d <= VENTANA_MISMA_EMISION && d < distancia) {
      mejor = x;
      distancia = d;
    }
  }
  return mejor;
}

/** Whether the row went on air today, by the engine or by hand. */
export function yaEmitida(id: number): boolean {
  const s = m();
  return s.fechaEmitidas === fechaLocal(ahora()) && s.emitidas.has(id);
}

/** The audio of a row as one key: its song or file, its folder or its songs; none for a block. */
function claveDeFila(f: ItemPauta): string | null {
  if (f.tipo === "lista") return f.lista_carpeta ? `d${f.lista_carpeta}` : `l${f.lista_cancion_ids.join(",")}`;
  return cancionDeFila(f);
}

/** Notes that a row of today's order went on air; the record starts afresh each day. */
export function marcarEmitida(id: number): void {
  const s = m();
  const hoy = fechaLocal(ahora());
  if (s.fechaEmitidas === hoy && s.emitidas.has(id)) return;
  const f = pauta.peek().find((x) => x.id === id);
  const emitidas = new Map(s.fechaEmitidas === hoy ? s.emitidas : []);
  emitidas.set(id, { clave: f ? claveDeFila(f) : null, hora: f?.hora ?? "" });
  cambiar({ emitidas, fechaEmitidas: hoy });
}

// The order the aired rows were last followed into.
let ordenSeguido: ItemPauta[] | null = null;

/**
 * Follows the aired rows into a replaced order. A row still there keeps its record at its new
 * time; one the replacement took out is, as the program decides for the row on air, the row of the
 * same audio planned nearest its last time within the hour, whatever id that row came back with.
 * So nothing that aired today is started again because an edit renumbered or moved it.
 */
function seguirEmitidas(filas: ItemPauta[]): void {
  if (ordenSeguido === filas) return;
  ordenSeguido = filas;
  const s = m();
  if (s.fechaEmitidas !== fechaLocal(ahora()) || s.emitidas.size === 0) return;
  const porId = new Map(filas.map((f) => [f.id, f]));
  const emitidas = new Map<number, Emision>();
  const sueltas: [number, Emision][] = [];
  for (const [id, e] of s.emitidas) {
    const f = porId.get(id);
    if (f) emitidas.set(id, f.hora === e.hora ? e : { clave: e.clave, hora: f.hora });
    else sueltas.push([id, e]);
  }
  // A day is a thousand rows: each row's audio is keyed once.
  const porClave = new Map<string, ItemPauta[]>();
  if (sueltas.length > 0)
    for (const f of filas) {
      const c = claveDeFila(f);
      if (c !== null) porClave.set(c, [...(porClave.get(c) ?? []), f]);
    }
  for (const [id, e] of sueltas) {
    let mejor: ItemPauta | null = null;
    let distancia = Infinity;
    if (e.clave !== null)
      for (const f of porClave.get(e.clave) ?? []) {
        if (emitidas.has(f.id)) continue;
        const d = Math.abs(aSegundos(f.hora) - aSegundos(e.hora));
        if (d <= VENTANA_MISMA_EMISION && d < distancia) {
          mejor = f;
          distancia = d;
        }
      }
    // Not there: kept, so that an order that brings it back later still finds it.
    if (mejor) emitidas.set(mejor.id, { clave: e.clave, hora: mejor.hora });
    else if (!emitidas.has(id)) emitidas.set(id, e);
  }
  cambiar({ emitidas });
}

/** The first row from index `k` on that has not gone on air today. */
function primeraSinEmitir(filas: ItemPauta[], k: number): ItemPauta | undefined {
  while (k < filas.length && yaEmitida(filas[k].id)) k++;
  return filas[k];
}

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
  cambiar({ filaActual: fila.id, filaEnAire: fila });
  marcarEmitida(fila.id);
}

/**
 * Where the rows after `fila` begin in the order. A row that is still there is followed by the
 * next one. A row that a replacement of the order took out while it played keeps its place among
 * the new rows by its time (then id); one that started on an earlier day comes before them all.
 * Either way the engine goes on forward from there: it never goes back to a row that already
 * sounded, nor takes a copy of the row on air (its audio at its time) for the row after it.
 */
function despuesDe(filas: ItemPauta[], fila: ItemPauta): number {
  const i = filas.findIndex((f) => f.id === fila.id);
  let k = i + 1;
  if (i < 0) {
    const s = m();
    if (s.filaActual === fila.id && s.fechaFila !== null && s.fechaFila !== fechaLocal(ahora())) return 0;
    k = filas.findIndex((f) => f.hora > fila.hora || (f.hora === fila.hora && f.id > fila.id));
    if (k < 0) return filas.length;
  }
  const largo = largoEnAire(fila);
  while (k < filas.length && esLaMisma(filas[k], fila, largo)) k++;
  return k;
}

/**
 * The row on air: the one in the order, or, when the order was replaced without it while its
 * track plays, the row as it was, so that the track plays on and the engine keeps its place. A
 * replacement that brought the same audio back at the same time under another id brought the same
 * row: the engine takes it as the row on air, with its new transition and title.
 */
function filaEnAire(filas: ItemPauta[], s: EstadoMotor): ItemPauta | null {
  const f = filas.find((x) => x.id === s.filaActual);
  if (f) {
    if (s.filaEnAire !== f) cambiar({ filaEnAire: f });
    return f;
  }
  const antes = s.filaEnAire?.id === s.filaActual ? s.filaEnAire : null;
  if (!antes) return null;
  if (s.fechaFila === fechaLocal(ahora())) {
    const misma = mismaFilaMovida(filas, antes);
    if (misma) {
      tomarComoEnAire(misma);
      return misma;
    }
  }
  return s.pista ? antes : null;
}

/** One step of the engine. */
export function ticAutomatico(): void {
  if (modoAlAire.peek() !== "automatico" || faseRelevo.peek() !== "" || pruebaEnAire.peek()) return;
  const filas = pauta.peek();
  seguirEmitidas(filas);
  const s = m();
  if (s.reanudarTrasRelevo) {
    cambiar({ reanudarTrasRelevo: false });
    const fila = s.filaActual === null ? undefined : filas.find((f) => f.id === s.filaActual);
    if (fila && fila.tipo !== "manual") {
      cambiar({ avanzando: true });
      void avanzarFila(fila);
    } else cambiar({ filaSinRelleno: null, filaActual: null });
    return;
  }
  if (arrancando > 0) return;
  const due = filaEnHora(filas, horaLocal(ahora()));
  if (s.filaActual === null) {
    // A song put on air by hand while the engine waited is its track: at its mix point the air
    // goes on with the row due or a fill, as after any track.
    if (s.pista) {
      if (!s.avanzando && s.inicioPista !== null && (ahora() - s.inicioPista) / 1000 >= s.pista.salida) {
        cambiar({ avanzando: true, fallosSeguidos: 0 });
        void avanzarSinFila();
      }
      return;
    }
    // A row that already went on air today (put on air by hand before the mode changed) is not
    // started again: the first one after it that has not is, when it is due or near.
    const siguiente = due && yaEmitida(due.id) ? primeraSinEmitir(filas, filas.indexOf(due)) : due;
    if (siguiente && siguiente.id !== s.filaSinRelleno && (siguiente === due || aSegundos(siguiente.hora) - Math.floor(segundoDelDia(ahora())) <= 120)) {
      cambiar({ filaSinRelleno: null });
      void iniciarFila(siguiente);
    }
    return;
  }
  const actual = filaEnAire(filas, s);
  if (!actual) {
    cambiar({ filaActual: null, filaEnAire: null });
    return;
  }
  // Only forward: the row on air is often ahead of its time (an early start, a manual block), so
  // the row due by the clock may be the one before it, and starting that again would replay it.
  if (due && due.id !== actual.id && !yaEmitida(due.id) && filas.indexOf(due) >= despuesDe(filas, actual) && (actual.modo_transicion !== "esperar_fin" || !s.pista)) {
    void iniciarFila(due);
    return;
  }
  // A manual block has no track of its own; one put on air by hand over it moves on at its mix point.
  if (!s.pista || s.inicioPista === null || s.avanzando) return;
  const t = (ahora() - s.inicioPista) / 1000;
  if (t >= s.pista.salida) {
    cambiar({ avanzando: true, fallosSeguidos: 0 });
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
  if (s.avanzando || arrancando > 0) return;
  const filas = pauta.peek();
  const actual = s.filaActual === null ? null : filaEnAire(filas, s);
  if (actual && actual.tipo !== "manual") {
    cambiar({ avanzando: true, fallosSeguidos: 0 });
    void avanzarFila(actual);
    return;
  }
  const seg = Math.floor(segundoDelDia(ahora()));
  const siguiente = actual ? filas[despuesDe(filas, actual)] : filas.find((f) => aSegundos(f.hora) > seg);
  if (siguiente) {
    cambiar({ filaSinRelleno: null });
    void iniciarFila(siguiente);
  }
}

export async function iniciarFila(fila: ItemPauta): Promise<void> {
  // The list on air, brought by another row, goes on at the song it plays: never from its first.
  if (esListaEnAire(fila)) {
    tomarComoEnAire(fila);
    cambiar({ avanzando: false });
    return;
  }
  cambiar({ filaActual: fila.id, filaEnAire: fila, fechaFila: fechaLocal(ahora()), avanzando: false, indiceLista: 0 });
  marcarEmitida(fila.id);
  if (fila.tipo === "manual") {
    pararMotor();
    sinPista({ cancionesLista: [] });
    registrarEmision({ titulo: fila.titulo, artista: fila.artista, categoria: fila.categoria, tipo: "manual", origen: "automatico", cancion_id: null, duracion: null });
    return;
  }
  if (fila.tipo === "lista") {
    const gen = generacion;
    const canciones = await cancionesDeLista(fila);
    if (gen !== generacion || m().filaActual !== fila.id) return;
    cambiar({ cancionesLista: canciones });
    if (canciones.length === 0) {
      pararMotor();
      sinPista();
      return;
    }
    // A list that begins with the song on air begins, for this pass, with the song after it.
    const k = canciones.length > 1 && suenaYa(canciones[0].id, canciones[0].ruta) ? 1 : 0;
    cambiar({ indiceLista: k });
    return tocarCancion(canciones[k], fila.categoria);
  }
  if (!fila.ruta || !(typeof fila.duracion === "number" && fila.duracion > 0)) {
    pararMotor();
    sinPista({ cancionesLista: [] });
    return;
  }
  // The song on air is never started again, whatever row brings it: that row is the one on air,
  // and the track plays on to its own mix point.
  if (suenaYa(fila.cancion_id, fila.ruta)) {
    cambiar({ cancionesLista: [] });
    return;
  }
  cambiar({ cancionesLista: [] });
  const c = cancionPorId(fila.cancion_id);
  return tocarAutomatico(fila.ruta, c?.ganancia ?? 1, fila.titulo, fila.artista, fila.duracion, fila.categoria, fila.cancion_id);
}

/** Whether the track on air, still sounding, is this song (the library song, else the file). */
function suenaYa(cancionId: number | null, ruta: string | null): boolean {
  const s = m();
  if (!s.pista || s.inicioPista === null || (ahora() - s.inicioPista) / 1000 >= s.pista.duracion) return false;
  if (cancionId !== null || s.pista.cancionId !== null) return cancionId === s.pista.cancionId;
  return !!ruta && ruta === s.pista.ruta;
}

const tocarCancion = (c: Cancion, categoria: string) =>
  tocarAutomatico(c.ruta, c.ganancia ?? 1, c.titulo, c.artista, c.duracion ?? 0, categoria, c.id);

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
): Promise<void> {
  const gen = generacion;
  const cancion = cancionPorId(cancionId);
  const anterior = m().pista;
  const ini = puntosDeCancion(cancion).ini;
  const f = fundidoEntre(anterior ? cancionPorId(anterior.cancionId) : null, cancion, fundidoCanciones.peek());
  arrancando++;
  try {
    let resuelta;
    try {
      resuelta = await resolverRuta(ruta);
    } catch (e) {
      anotarFallo("Motor automático", e);
      if (gen === generacion) falloDePista();
      return;
    }
    const a = nuevoArranque(resuelta.ruta, "cancion");
    try {
      if (anterior || sobreOtro) await invocar("cruzar_a_cancion", { ruta: resuelta.ruta, duracion: f, ganancia, inicio: ini });
      else await invocar("reproducir_audio", { ruta: resuelta.ruta, ganancia, inicio: ini });
    } catch (e) {
      abandonarArranque(a);
      anotarFallo("Motor automático", e);
      if (gen === generacion) falloDePista();
      return;
    }
    if (gen !== generacion) {
      abandonarArranque(a);
      return;
    }
    const dur = resuelta.duracion ?? cancion?.duracion ?? duracion;
    const datos: DatosEmision = { titulo, artista, categoria, tipo: "cancion", origen, cancion_id: cancionId, duracion };
    const pista: Pista = {
      ruta,
      rutaResuelta: resuelta.ruta,
      titulo,
      artista,
      duracion: dur,
      ganancia,
      cancionId,
      salida: puntoDeMezcla(cancion, dur, f),
    };
    if (!aceptarArranque(a, datos, () => gen === generacion && m().pista === pista && falloDePista())) {
      falloDePista();
      return;
    }
    cambiar({ pista, inicioPista: ahora() - ini * 1000, avanzando: false });
    alEmpezarCancion({ cancionId, categoria, artista });
  } finally {
    arrancando--;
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

export async function avanzarFila(fila: ItemPauta): Promise<void> {
  const filas = pauta.peek();
  seguirEmitidas(filas);
  const hora = horaLocal(ahora());
  // Rows that already went on air today (by hand, ahead of their time) are not played again.
  const siguiente: ItemPauta | undefined = primeraSinEmitir(filas, despuesDe(filas, fila));
  const vencida = siguiente && siguiente.hora <= hora ? siguiente : undefined;
  if (vencida && esListaEnAire(vencida)) {
    // The list on air came back as the next row: it is the row on air, and goes on from there.
    tomarComoEnAire(vencida);
    return avanzarFila(vencida);
  }
  if (fila.tipo === "lista") {
    if (vencida) return iniciarFila(vencida);
    const s = m();
    if (s.indiceLista + 1 < s.cancionesLista.length) {
      cambiar({ indiceLista: s.indiceLista + 1 });
      return tocarCancion(s.cancionesLista[s.indiceLista + 1], fila.categoria);
    }
    if (s.cancionesLista.length > 0) {
      cambiar({ indiceLista: 0 });
      let canciones = s.cancionesLista;
      if (fila.lista_carpeta) {
        const gen = generacion;
        const nuevas = await cancionesDeLista(fila);
        if (gen !== generacion) return;
        if (nuevas.length > 0) canciones = nuevas;
        cambiar({ cancionesLista: canciones });
      }
      return tocarCancion(canciones[0], fila.categoria);
    }
    pararMotor();
    sinPista({ filaActual: null });
    return;
  }
  if (vencida) return iniciarFila(vencida);
  if (siguiente && aSegundos(siguiente.hora) - Math.floor(segundoDelDia(ahora())) <= 120) return iniciarFila(siguiente);
  return elegirRelleno(fila);
}

/** The air goes on after a track that no row holds: the row due (unless it found no fill), the next row when near, else a fill. */
async function avanzarSinFila(): Promise<void> {
  const filas = pauta.peek();
  seguirEmitidas(filas);
  const due = filaEnHora(filas, horaLocal(ahora()));
  if (due && due.id !== m().filaSinRelleno && !yaEmitida(due.id)) return iniciarFila(due);
  const seg = Math.floor(segundoDelDia(ahora()));
  const siguiente = due ? primeraSinEmitir(filas, filas.indexOf(due) + 1) : filas.find((f) => aSegundos(f.hora) > seg && !yaEmitida(f.id));
  if (siguiente && aSegundos(siguiente.hora) - seg <= 120) return iniciarFila(siguiente);
  return elegirRelleno(null);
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
  generacion++;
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
  seguirEmitidas(pauta.peek());
  const fila = filaId === null ? undefined : pauta.peek().find((f) => f.id === filaId);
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
  generacion++;
  cambiar({
    filaActual: fila ? fila.id : null,
    filaEnAire: fila ?? null,
    fechaFila: fechaLocal(ahora()),
    pista,
    inicioPista: inicio,
    avanzando: false,
    cancionesLista: lista,
    indiceLista: indice,
    filaSinRelleno: null,
    reanudarTrasRelevo: false,
  });
  if (fila) marcarEmitida(fila.id);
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

export async function elegirRelleno(fila: ItemPauta | null): Promise<void> {
  const gen = generacion;
  const actual = m().pista?.cancionId;
  let elegida: Cancion | undefined;
  try {
    const r = await invocar<{ cancion_id?: unknown } | null>("elegir_por_reglas", {
      candidatos: candidatosRelleno(),
      excluir: typeof actual === "number" ? [actual] : [],
      offsetMin: desfaseZona(new Date(ahora())),
    });
    if (r && typeof r.cancion_id === "number") elegida = cancionPorId(r.cancion_id);
  } catch (e) {
    anotarFallo("Relleno", e);
  }
  if (gen !== generacion) return;
  if (!elegida) {
    pararMotor();
    sinPista({ filaSinRelleno: fila ? fila.id : m().filaSinRelleno, filaActual: null });
    return;
  }
  return tocarAutomatico(elegida.ruta, elegida.ganancia ?? 1, elegida.titulo, elegida.artista, elegida.duracion ?? 0, "Música", elegida.id);
}

/**
 * A track of the engine did not start (refused, or the engine could not open it): count it and
 * move on as at the mix point; past the limit, stop and hand over to Manual.
 */
export function falloDePista(): void {
  const s = m();
  if (modoAlAire.peek() !== "automatico" || s.filaActual === null) return;
  const fallos = s.fallosSeguidos + 1;
  cambiar({ fallosSeguidos: fallos, pista: null, inicioPista: null, avanzando: false });
  if (fallos > MAX_FALLOS) {
    pararMotor();
    cambiar({ filaActual: null });
    fijarModo("manual");
    mostrarNota(TEXTO_CRITICO, true);
    return;
  }
  const fila = pauta.peek().find((f) => f.id === s.filaActual) ?? (s.filaEnAire?.id === s.filaActual ? s.filaEnAire : undefined);
  if (fila) {
    cambiar({ avanzando: true });
    void avanzarFila(fila);
  }
}

/** A failure event that matched no start in flight: it counts only for the track on air. */
export function falloFueraDeVuelo(ruta: string): void {
  const s = m();
  if (modoAlAire.peek() === "automatico" && s.filaActual !== null && s.pista && (s.pista.rutaResuelta === ruta || s.pista.ruta === ruta)) falloDePista();
}

/** Leaving "automatico": the engine stops, and the audio with it when a row was on air. */
export function salirDeAutomatico(): void {
  generacion++;
  const habiaFila = m().filaActual !== null;
  cambiar({ fallosSeguidos: 0 });
  if (habiaFila) {
    // A test file on air is the operator's: it plays on in "manual".
    if (!pruebaEnAire.peek()) pararMotor();
    cambiar({ filaActual: null, filaEnAire: null, pista: null, inicioPista: null, avanzando: false, indiceLista: 0, cancionesLista: [] });
  }
}

/** Losing the controller role: timers stop elsewhere; the state is forgotten, the audio goes on. */
export function olvidarMotor(): void {
  generacion++;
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
  generacion++;
  sinPista({ avanzando: false });
}

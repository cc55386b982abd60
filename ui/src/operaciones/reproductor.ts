// The manual player: in "manual" the operator plays songs by hand and the player keeps the air
// filled, cross-fading at each song's mix point to the next one by the play order, over the
// library or over a queue built from the running order or a playlist.
import { signal } from "@preact/signals";
import { faseRelevo, fijarModo, fundidoCanciones, modoAlAire, mostrarNota, nombreArchivo, pruebaEnAire, suavizarNota, tomarAireAMano } from "../estado/al_aire.ts";
import { abandonarArranque, aceptarArranque, conEmision, nuevoArranque, type DatosEmision } from "./arranques.ts";
import { anotarFallo, mostrarAviso } from "../estado/aviso.ts";
import { alReemplazarBiblioteca, biblioteca, remapear } from "../estado/biblioteca.ts";
import { categoriaDeClase, fundidoEntre, puntoDeMezcla, puntosDeCancion, resolverRuta } from "../estado/cancion.ts";
import { alEmpezarCancion } from "./elementos.ts";
import { motor, ponerAMano } from "./motor_auto.ts";
import type { Cancion } from "../estado/cancion.ts";
import type { ItemPauta } from "../estado/pauta.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { desfaseZona } from "../base/tiempo.ts";

export type Orden = "secuencial" | "inverso" | "aleatorio" | "repetir";
export type EstadoReproductor = "Detenido" | "Reproduciendo" | "Pausado";

export interface Cola {
  ids: number[];
  pos: number;
  filaIds: (number | null)[];
}

export interface EstadoManual {
  estado: EstadoReproductor;
  rutaActual: string | null;
  rutaResuelta: string | null;
  indiceActual: number | null;
  /** A file played by its path, outside the library (Música's test player). */
  suelta: { titulo: string; duracion: number } | null;
  /** The song such a file cut: in "manual" the song after it follows the file. */
  trasSuelta: number | null;
  inicioManual: number | null;
  pausadoDesde: number | null;
  yaAvanzo: boolean;
  siguienteFijada: number | null;
  orden: Orden;
  siguienteAlAzar: number | null;
  cola: Cola | null;
  reproduccionPendiente: number | null;
  fallos: number;
}

const INICIAL: EstadoManual = {
  estado: "Detenido",
  rutaActual: null,
  rutaResuelta: null,
  indiceActual: null,
  suelta: null,
  trasSuelta: null,
  inicioManual: null,
  pausadoDesde: null,
  yaAvanzo: false,
  siguienteFijada: null,
  orden: "secuencial",
  siguienteAlAzar: null,
  cola: null,
  reproduccionPendiente: null,
  fallos: 0,
};

export const manual = signal<EstadoManual>({ ...INICIAL });
const m = () => manual.peek();

export const MAX_FALLOS_MANUAL = 15;
export const TEXTO_CRITICO_MANUAL = "Varias canciones seguidas fallaron al reproducirse. Revisa tu biblioteca o el dispositivo de audio.";

export const ORDENES: { id: Orden; barra: string; panel: string; icono: string }[] = [
  { id: "secuencial", barra: "Arriba → abajo", panel: "Normal (Arriba → Abajo)", icono: "▶" },
  { id: "repetir", barra: "Repetir", panel: "Repetir canción", icono: "🔁" },
  { id: "inverso", barra: "Abajo → arriba", panel: "Retroactiva (Abajo → Arriba)", icono: "⬆" },
  { id: "aleatorio", barra: "Aleatorio", panel: "Mezclada (Aleatoria)", icono: "🔀" },
];

const lista = () => biblioteca.peek().lista;
const ahora = () => reloj().ahora();

/** Changes the state; keeps the queue in step with the song on air and the random next fresh. */
function cambiar(c: Partial<EstadoManual>): void {
  const antes = m();
  let s = { ...antes, ...c };
  if (s.cola && s.indiceActual !== null && s.indiceActual !== antes.indiceActual) s = { ...s, cola: seguirCola(s.cola, lista()[s.indiceActual]?.id) };
  manual.value = s;
  if (
    s.indiceActual !== antes.indiceActual ||
    s.orden !== antes.orden ||
    s.cola?.pos !== antes.cola?.pos ||
    s.cola?.ids.length !== antes.cola?.ids.length
  )
    recalcularAzar();
}

/** The queue entry nearest to its position that holds the song (after before before); none drops it. */
export function seguirCola(cola: Cola, id: number | undefined): Cola | null {
  if (id === undefined) return null;
  const n = cola.ids.length;
  if (cola.ids[cola.pos] === id) return cola;
  for (let d = 1; d <= n; d++) {
    for (const p of [(cola.pos + d) % n, (((cola.pos - d) % n) + n) % n])
      if (cola.ids[p] === id) return { ...cola, pos: p };
  }
  return null;
}

const azarOtro = (n: number, evitar: number, intentos: number) => {
  let i = Math.floor(Math.random() * n);
  for (let k = 1; k < intentos && i === evitar; k++) i = Math.floor(Math.random() * n);
  return i;
};

/** The index that follows a song, or none. */
export function siguienteManual(e: number | null, s: EstadoManual = m()): number | null {
  const l = lista();
  if (e === null || !l[e]) return null;
  if (s.siguienteFijada !== null && s.siguienteFijada !== e && l[s.siguienteFijada]) return s.siguienteFijada;
  const cola = s.cola;
  if (cola && cola.ids[cola.pos] === l[e].id) {
    if (s.orden === "repetir") return e;
    const n = cola.ids.length;
    if (s.orden === "aleatorio" && n > 1 && s.siguienteAlAzar !== null && s.siguienteAlAzar !== e && l[s.siguienteAlAzar] && cola.ids.includes(l[s.siguienteAlAzar].id))
      return s.siguienteAlAzar;
    const p = s.orden === "inverso" ? (cola.pos - 1 + n) % n : (cola.pos + 1) % n;
    return biblioteca.peek().porId.get(cola.ids[p]) ?? null;
  }
  if (s.orden === "repetir") return e;
  if (l.length < 2) return null;
  if (s.orden === "aleatorio") {
    if (s.siguienteAlAzar !== null && s.siguienteAlAzar !== e && l[s.siguienteAlAzar]) return s.siguienteAlAzar;
    return azarOtro(l.length, e, 10);
  }
  if (s.orden === "inverso") return e === 0 ? l.length - 1 : e - 1;
  return e + 1 >= l.length ? 0 : e + 1;
}

/**
 * The place in the queue the song after the one on air is played from, when the queue plays it:
 * the player follows its place by position, so two entries of one song play once each.
 */
export function posSiguiente(s: EstadoManual = m()): number | null {
  const l = lista();
  const e = s.indiceActual;
  const cola = s.cola;
  if (e === null || !cola || !l[e] || cola.ids[cola.pos] !== l[e].id) return null;
  if (s.siguienteFijada !== null && s.siguienteFijada !== e && l[s.siguienteFijada]) return null;
  if (s.orden === "repetir") return cola.pos;
  const n = cola.ids.length;
  if (s.orden === "aleatorio" && n > 1 && s.siguienteAlAzar !== null && s.siguienteAlAzar !== e && l[s.siguienteAlAzar]) {
    const p = cola.ids.indexOf(l[s.siguienteAlAzar].id);
    if (p >= 0) return p;
  }
  return s.orden === "inverso" ? (cola.pos - 1 + n) % n : (cola.pos + 1) % n;
}

// A newer recomputation voids the answer of an older one.
let pedidoAzar = 0;
export function recalcularAzar(): void {
  const pedido = ++pedidoAzar;
  const s = m();
  const l = lista();
  const poner = (v: number | null) => {
    if (pedido === pedidoAzar && m().siguienteAlAzar !== v) manual.value = { ...m(), siguienteAlAzar: v };
  };
  if (s.orden !== "aleatorio" || s.indiceActual === null || l.length < 2) return poner(null);
  const actual = s.indiceActual;
  const cola = s.cola;
  if (cola && cola.ids.length > 1 && cola.ids[cola.pos] === l[actual]?.id) {
    const p = azarOtro(cola.ids.length, cola.pos, 20);
    return poner(biblioteca.peek().porId.get(cola.ids[p]) ?? null);
  }
  invocar<{ cancion_id?: unknown } | null>("elegir_por_reglas", {
    candidatos: l.map((c) => c.id),
    excluir: l[actual] ? [l[actual].id] : [],
    offsetMin: desfaseZona(new Date(ahora())),
  })
    .then((r) => {
      const i = r && typeof r.cancion_id === "number" ? biblioteca.peek().porId.get(r.cancion_id) : undefined;
      poner(i ?? azarOtro(lista().length, actual, 20));
    })
    .catch(() => poner(azarOtro(lista().length, actual, 20)));
}

async function arrancar(e: number, cruzando: boolean, pos: number | null = null): Promise<void> {
  const l = lista();
  const c = l[e];
  if (!c) return;
  const s = m();
  const ini = puntosDeCancion(c).ini;
  const r = await resolverRuta(c.ruta);
  const clase = categoriaDeClase(c.categoria_clase);
  const cola = pos !== null && m().cola ? { ...m().cola!, pos } : m().cola;
  // A song of today's order played from its row is that row's airing, for the history.
  const enCola = cola ? seguirCola(cola, c.id) : null;
  const datos: DatosEmision = {
    titulo: c.titulo,
    artista: c.artista,
    categoria: clase,
    tipo: "cancion",
    origen: cruzando && m().orden === "aleatorio" ? "aleatorio" : "manual",
    cancion_id: c.id,
    duracion: c.duracion,
    fila_id: enCola ? enCola.filaIds[enCola.pos] ?? null : null,
  };
  const a = nuevoArranque(r.ruta, "cancion");
  try {
    if (cruzando) {
      const anterior = s.indiceActual !== null ? l[s.indiceActual] : null;
      await invocar("cruzar_a_cancion", { ruta: r.ruta, duracion: fundidoEntre(anterior, c, fundidoCanciones.peek()), ganancia: c.ganancia ?? 1, inicio: ini, ...conEmision(datos) });
    } else await invocar("reproducir_audio", { ruta: r.ruta, ganancia: c.ganancia ?? 1, inicio: ini, ...conEmision(datos) });
  } catch (err) {
    abandonarArranque(a);
    throw err;
  }
  if (!aceptarArranque(a, () => m().rutaResuelta === r.ruta && falloManual())) {
    cambiar({ rutaActual: c.ruta, rutaResuelta: r.ruta, estado: "Reproduciendo", indiceActual: e, suelta: null, inicioManual: ahora() - ini * 1000, yaAvanzo: true, pausadoDesde: null, cola });
    falloManual();
    return;
  }
  cambiar({
    rutaActual: c.ruta,
    rutaResuelta: r.ruta,
    estado: "Reproduciendo",
    indiceActual: e,
    suelta: null,
    trasSuelta: null,
    inicioManual: ahora() - ini * 1000,
    yaAvanzo: false,
    pausadoDesde: null,
    siguienteFijada: m().siguienteFijada === e ? null : m().siguienteFijada,
    cola,
  });
  alEmpezarCancion({ cancionId: c.id, categoria: clase, artista: c.artista });
}

/** The row of today's order the queue holds the song for, at or nearest its position. */
function filaDeCola(id: number): number | null {
  const cola = m().cola;
  const en = cola ? seguirCola(cola, id) : null;
  return en ? (en.filaIds[en.pos] ?? null) : null;
}

/**
 * Going to "automatico": the song this player sounds is handed to the engine as it plays (the
 * audio is not touched), with the row of today's order it came from. The player shows stopped.
 */
export function cederAlMotor(): { cancion: Cancion; rutaResuelta: string; inicio: number; filaId: number | null } | null {
  const s = m();
  const c = s.indiceActual !== null ? lista()[s.indiceActual] : undefined;
  if (s.estado !== "Reproduciendo" || s.suelta || !c || s.inicioManual === null || s.rutaResuelta === null) return null;
  const r = { cancion: c, rutaResuelta: s.rutaResuelta, inicio: s.inicioManual, filaId: filaDeCola(c.id) };
  cambiar({ estado: "Detenido", rutaActual: null, rutaResuelta: null, indiceActual: null, inicioManual: null, pausadoDesde: null, yaAvanzo: false });
  return r;
}

export async function tocarAhora(e: number): Promise<void> {
  if (!lista()[e]) return;
  cambiar({ fallos: 0 });
  suavizarNota();
  await arrancar(e, false);
}

/**
 * A file by its path, from its start, through this same player: it shows, pauses and stops like
 * any song played by hand and is recorded as played by hand. In "manual", when it cut a song, the
 * song after that one follows it at its mix point, so the air goes on; else nothing follows it.
 * With `fundido` seconds it cross-fades from what sounds instead of cutting it.
 */
export async function tocarRuta(ruta: string, fundido = 0): Promise<void> {
  // A relay it cuts kept the player's place: in "manual" the song after that one follows the file.
  const relevo = faseRelevo.peek() === "entrando" || faseRelevo.peek() === "al_aire";
  tomarAireAMano();
  const antes = m();
  const trasSuelta = antes.estado === "Reproduciendo" || relevo ? antes.indiceActual ?? antes.trasSuelta : null;
  cambiar({ fallos: 0 });
  suavizarNota();
  const r = await resolverRuta(ruta);
  const duracion = Number(await invocar("duracion_archivo", { ruta: r.ruta }).catch(() => 0)) || 0;
  const titulo = nombreArchivo(ruta);
  const datos: DatosEmision = { titulo, artista: "", categoria: "Música", tipo: "cancion", origen: "manual", cancion_id: null, duracion };
  const a = nuevoArranque(r.ruta, "cancion");
  try {
    if (fundido > 0) await invocar("cruzar_a_cancion", { ruta: r.ruta, duracion: fundido, ganancia: 1, inicio: 0, ...conEmision(datos) });
    else await invocar("reproducir_audio", { ruta: r.ruta, ganancia: 1, inicio: 0, ...conEmision(datos) });
  } catch (err) {
    abandonarArranque(a);
    throw err;
  }
  const fallo = () => {
    if (m().rutaResuelta === r.ruta && m().suelta) cambiar({ estado: "Detenido", inicioManual: null, pausadoDesde: null });
  };
  const aceptado = aceptarArranque(a, fallo);
  cambiar({ rutaActual: ruta, rutaResuelta: r.ruta, estado: "Reproduciendo", indiceActual: null, suelta: { titulo, duracion }, trasSuelta, inicioManual: ahora(), yaAvanzo: true, pausadoDesde: null });
  if (!aceptado) fallo();
}

export const cruzarA = (e: number, pos: number | null = null) => arrancar(e, true, pos);

/**
 * A song put on air by hand: it cuts what holds the air (a relay gives way). In "automatico" it is
 * the engine's track, so that the automation goes on when it ends; a test file on air gives way to
 * it. In "manual" it is this player's.
 */
export function ponerAlAire(e: number): Promise<void> {
  const c = lista()[e];
  if (!c) return Promise.resolve();
  tomarAireAMano();
  if (modoAlAire.peek() === "automatico") {
    pruebaEnAire.value = false;
    const sonaba = m().estado === "Reproduciendo";
    if (m().estado !== "Detenido") cambiar({ estado: "Detenido", rutaActual: null, rutaResuelta: null, indiceActual: null, suelta: null, inicioManual: null, pausadoDesde: null });
    return ponerAMano(c, sonaba);
  }
  return m().estado === "Reproduciendo" ? cruzarA(e) : tocarAhora(e);
}

export async function pausar(): Promise<void> {
  await invocar("pausar_audio");
  cambiar({ estado: "Pausado", pausadoDesde: ahora() });
}

export async function reanudar(): Promise<void> {
  await invocar("reanudar_audio");
  const s = m();
  const inicio = s.pausadoDesde !== null && s.inicioManual !== null ? s.inicioManual + (ahora() - s.pausadoDesde) : s.inicioManual;
  cambiar({ estado: "Reproduciendo", inicioManual: inicio, pausadoDesde: null });
}

export async function detener(): Promise<void> {
  await invocar("detener_audio");
  cambiar({ estado: "Detenido", inicioManual: null, pausadoDesde: null, yaAvanzo: false });
}

export async function saltarManual(seg: number): Promise<void> {
  const s = m();
  const c = s.indiceActual !== null ? lista()[s.indiceActual] : undefined;
  if (!c) return;
  const t = Math.min(Math.max(0, seg), c.duracion ?? 0);
  await invocar("saltar_audio", { segundos: t });
  cambiar({ inicioManual: ahora() - t * 1000, pausadoDesde: null, yaAvanzo: false, estado: "Reproduciendo" });
}

/** A file outside the library has no next: the player stops when it ends. True once it has. */
export function sueltaTerminada(): boolean {
  const s = m();
  if (s.suelta && s.indiceActual === null && s.estado === "Reproduciendo" && s.inicioManual !== null && s.suelta.duracion > 0 && ahora() - s.inicioManual >= s.suelta.duracion * 1000)
    cambiar({ estado: "Detenido", inicioManual: null, pausadoDesde: null });
  return m().estado === "Detenido";
}

/** The automatic advance, once a second, in "manual" only. */
export function avanceManual(): void {
  const s = m();
  if (s.suelta && s.indiceActual === null) {
    if (modoAlAire.peek() === "manual" && s.estado === "Reproduciendo" && s.trasSuelta !== null && s.inicioManual !== null && s.suelta.duracion > 0) {
      const t = (ahora() - s.inicioManual) / 1000;
      const sig = siguienteManual(s.trasSuelta);
      if (sig !== null && t >= puntoDeMezcla(null, s.suelta.duracion, fundidoCanciones.peek())) {
        cambiar({ trasSuelta: null, fallos: 0 });
        cruzarA(sig).catch((e) => anotarFallo("Siguiente canción", e));
        return;
      }
    }
    if (sueltaTerminada()) return;
  }
  if (modoAlAire.peek() !== "manual" || s.estado !== "Reproduciendo" || s.indiceActual === null || s.inicioManual === null || s.yaAvanzo) return;
  if (lista().length < 2) return;
  const c = lista()[s.indiceActual];
  if (!c) return;
  const t = (ahora() - s.inicioManual) / 1000;
  const p = puntosDeCancion(c);
  const dur = c.duracion ?? 0;
  const mezcla = puntoDeMezcla(c, dur, fundidoEntre(c, null, fundidoCanciones.peek()));
  if (p.fin - p.ini <= 2 && t < dur) return;
  if (t < mezcla) return;
  cambiar({ yaAvanzo: true, fallos: 0 });
  const sig = siguienteManual(s.indiceActual);
  if (sig !== null) cruzarA(sig, posSiguiente(s)).catch((e) => anotarFallo("Siguiente canción", e));
}

/** A song of the manual player did not start: skip to the next; past the limit, stop. */
export function falloManual(): void {
  if (modoAlAire.peek() !== "manual") return;
  const fallos = m().fallos + 1;
  cambiar({ fallos });
  if (fallos > MAX_FALLOS_MANUAL) {
    mostrarNota(TEXTO_CRITICO_MANUAL, true);
    cambiar({ estado: "Detenido", inicioManual: null, pausadoDesde: null });
    invocar("detener_audio").catch((e) => anotarFallo("Detener", e));
    return;
  }
  const s = m();
  if (s.indiceActual === null) return;
  const sig = siguienteManual(s.indiceActual);
  if (sig !== null) cruzarA(sig, posSiguiente(s)).catch((e) => anotarFallo("Siguiente canción", e));
}

/** A failure event that matched no start in flight counts only for the song on air. */
export function falloManualFueraDeVuelo(ruta: string): void {
  if (m().rutaResuelta !== ruta) return;
  if (m().suelta && m().indiceActual === null) cambiar({ estado: "Detenido", inicioManual: null, pausadoDesde: null });
  else falloManual();
}

export function reiniciarFallosManual(): void {
  cambiar({ fallos: 0 });
}

export function fijarOrden(o: Orden): void {
  cambiar({ orden: o });
}

export function fijarSiguiente(e: number): void {
  cambiar({ siguienteFijada: m().siguienteFijada === e ? null : e });
}

export function tocarCola(cola: Cola): void {
  const e = biblioteca.peek().porId.get(cola.ids[cola.pos]);
  if (e === undefined) return;
  tomarAireAMano();
  cambiar({ cola, siguienteFijada: null });
  if (modoAlAire.peek() === "automatico") {
    cambiar({ reproduccionPendiente: e });
    fijarModo("manual");
  } else ponerAlAire(e).catch((err) => anotarFallo("Reproducir", err));
}

/** Plays what was asked while the mode was still "automatico", now that it is "manual". */
export function tocarPendiente(): void {
  const e = m().reproduccionPendiente;
  if (e === null) return;
  cambiar({ reproduccionPendiente: null });
  tocarAhora(e).catch((err) => anotarFallo("Reproducir", err));
}

export function tocarDesdeFila(filas: ItemPauta[], fila: ItemPauta): void {
  const cola: Cola = { ids: [], pos: -1, filaIds: [] };
  const porId = biblioteca.peek().porId;
  for (const f of filas) {
    const ids = f.tipo === "cancion" ? (f.cancion_id !== null ? [f.cancion_id] : []) : f.tipo === "lista" ? f.lista_cancion_ids : [];
    for (const id of ids) {
      if (!porId.has(id)) continue;
      if (f.id === fila.id && cola.pos < 0) cola.pos = cola.ids.length;
      cola.ids.push(id);
      cola.filaIds.push(f.id);
    }
  }
  if (cola.pos < 0) {
    mostrarAviso("⚠ Esa fila no tiene una canción para reproducir (es un bloque sin audio o una carpeta).");
    return;
  }
  tocarCola(cola);
}

export function tocarLista(items: { cancion_id: number }[], indice: number): void {
  const porId = biblioteca.peek().porId;
  const ids = items.map((i) => i.cancion_id).filter((id) => porId.has(id));
  if (ids.length === 0) {
    mostrarAviso("⚠ Esta lista no tiene canciones.");
    return;
  }
  const pos = Math.max(0, ids.indexOf(items[indice]?.cancion_id));
  tocarCola({ ids, pos, filaIds: ids.map(() => null) });
}

/** A relay took the air: the player shows stopped and keeps its place for the return. */
export function marcarDetenido(): void {
  cambiar({ estado: "Detenido", inicioManual: null, pausadoDesde: null, yaAvanzo: false });
}

/** A relay gave the air back in "manual": the song after the one that was on air, without a cross-fade. */
export function reanudarManualTrasRelevo(): void {
  const s = m();
  const sig = s.indiceActual === null ? null : siguienteManual(s.indiceActual);
  if (sig !== null) tocarAhora(sig).catch((e) => anotarFallo("Reproducir", e));
}

export function olvidarReproductor(): void {
  manual.value = { ...INICIAL, orden: m().orden };
}

// A reload of the library keeps the player on its song, by id.
alReemplazarBiblioteca((anterior, nueva) => {
  const s = m();
  const indiceActual = remapear(s.indiceActual, anterior, nueva);
  const siguienteFijada = remapear(s.siguienteFijada, anterior, nueva);
  const siguienteAlAzar = remapear(s.siguienteAlAzar, anterior, nueva);
  const reproduccionPendiente = remapear(s.reproduccionPendiente, anterior, nueva);
  manual.value = { ...s, indiceActual, siguienteFijada, siguienteAlAzar, reproduccionPendiente };
});

/** Asked before cutting what is on air: the dialog shows while set. */
export const pedidoAlAire = signal<{ texto: string; accion: () => void } | null>(null);

/** Whether anything sounds on air: this player, the engine's track, or a relay. */
export function algoAlAire(): boolean {
  if (m().estado === "Reproduciendo") return true;
  if (faseRelevo.peek() === "entrando" || faseRelevo.peek() === "al_aire") return true;
  return modoAlAire.peek() === "automatico" && motor.peek().pista !== null;
}

/** Whatever is put on air by hand asks first when something is on air, in either mode. */
export function confirmarAlAire(texto: string, accion: () => void): void {
  if (algoAlAire()) pedidoAlAire.value = { texto, accion };
  else accion();
}

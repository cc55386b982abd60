// What the operator sees on air, derived every second from a compact snapshot of the players: the
// controlling page builds the snapshot from its own state and publishes it; the other pages render
// the one they received. Nothing here is stored.
import { computed, signal } from "@preact/signals";
import { faseRelevo, fundidoCanciones, modoAlAire, nombreRelevo, type Modo } from "../estado/al_aire.ts";
import { biblioteca, cancionPorId } from "../estado/biblioteca.ts";
import { fundidoEntre, puntoDeMezcla } from "../estado/cancion.ts";
import { soyControlador } from "../estado/control.ts";
import { motor, filaEnHora, type AireHeredado } from "./motor_auto.ts";
import { emitidasHoy } from "../estado/emisiones.ts";
import { estadosEnOrden, proximaFila, type AireEnOrden, type EstadoEnOrden, type Lugar } from "../estado/orden_aire.ts";
import { pauta, type ItemPauta } from "../estado/pauta.ts";
import { manual, siguienteManual, type EstadoReproductor } from "./reproductor.ts";
import { reloj } from "../base/reloj.ts";
import { computadoEstable } from "../base/estable.ts";
import { aSegundos, fechaLocal, horaLocal, segundoDelDia } from "../base/tiempo.ts";

export interface Instantanea {
  modo: Modo;
  filaActual: number | null;
  /** The date the row on air airs on (yesterday's last row plays on past midnight). */
  fechaFila?: string | null;
  /** Rows an edit put before the row on air that have not aired: they play next. */
  pendientes?: number[];
  /** The furthest place in today's order the air has reached. */
  masLejos?: Lugar | null;
  pista: {
    titulo: string;
    artista: string;
    duracion: number;
    salida: number;
    cancionId: number | null;
    inicio: number | null;
    /** The file as the row holds it, the file sent to the engine and the gain: a page taking over goes on with them. */
    ruta?: string;
    rutaResuelta?: string;
    ganancia?: number;
    /** A fill: no row's own track, whichever row it follows. */
    relleno?: boolean;
  } | null;
  lista: { ids: number[]; indice: number };
  manual: {
    estado: EstadoReproductor;
    cancionId: number | null;
    inicio: number | null;
    pausadoDesde: number | null;
    siguienteId: number | null;
    colaFilaId: number | null;
    colaSiguienteFilaId: number | null;
    orden: string;
    /** A file played by its path (absent in a snapshot from an older page). */
    suelta?: { titulo: string; duracion: number } | null;
  };
  relevo: { fase: string; nombre: string };
  fundido: number;
}

export function instantaneaLocal(): Instantanea {
  const s = motor.value;
  const mm = manual.value;
  const b = biblioteca.value;
  const actual = mm.indiceActual !== null ? b.lista[mm.indiceActual] : undefined;
  const sig = siguienteManual(mm.indiceActual, mm);
  let colaFilaId: number | null = null;
  let colaSiguienteFilaId: number | null = null;
  if (mm.cola && actual && mm.cola.ids[mm.cola.pos] === actual.id) {
    colaFilaId = mm.cola.filaIds[mm.cola.pos];
    const sigId = sig !== null ? b.lista[sig]?.id : undefined;
    const n = mm.cola.ids.length;
    for (let d = 1; d <= n && sigId !== undefined; d++) {
      const p = (mm.cola.pos + d) % n;
      if (mm.cola.ids[p] === sigId) {
        colaSiguienteFilaId = mm.cola.filaIds[p];
        break;
      }
    }
  }
  return {
    modo: modoAlAire.value,
    filaActual: s.filaActual,
    fechaFila: s.fechaFila,
    pendientes: [...s.pendientes],
    masLejos: s.masLejos,
    pista: s.pista
      ? {
          titulo: s.pista.titulo,
          artista: s.pista.artista,
          duracion: s.pista.duracion,
          salida: s.pista.salida,
          cancionId: s.pista.cancionId,
          inicio: s.inicioPista,
          ruta: s.pista.ruta,
          rutaResuelta: s.pista.rutaResuelta,
          ganancia: s.pista.ganancia,
          relleno: !!s.pista.relleno,
        }
      : null,
    lista: { ids: s.cancionesLista.map((c) => c.id), indice: s.indiceLista },
    manual: {
      estado: mm.estado,
      cancionId: actual?.id ?? null,
      inicio: mm.inicioManual,
      pausadoDesde: mm.pausadoDesde,
      siguienteId: sig !== null ? b.lista[sig]?.id ?? null : null,
      colaFilaId,
      colaSiguienteFilaId,
      orden: mm.orden,
      suelta: mm.suelta,
    },
    relevo: { fase: faseRelevo.value, nombre: nombreRelevo.value },
    fundido: fundidoCanciones.value,
  };
}

/** Where the snapshot's engine stands in the order. */
export function aireDe(inst: Instantanea): AireEnOrden {
  const auto = inst.modo === "automatico";
  return { filaActual: auto ? inst.filaActual : null, filaEnAire: null, fechaFila: inst.fechaFila ?? null, pendientes: auto ? inst.pendientes ?? [] : [], masLejos: auto ? inst.masLejos ?? null : null };
}

/** What the page that drove the station last published of its engine, for a page taking over. */
export function aireHeredado(inst: Instantanea | null): AireHeredado | null {
  if (!inst || inst.modo !== "automatico" || !inst.pista || inst.pista.inicio === null || typeof inst.pista.ruta !== "string") return null;
  const p = inst.pista;
  return {
    filaActual: inst.filaActual,
    fechaFila: inst.fechaFila ?? null,
    pendientes: inst.pendientes ?? [],
    masLejos: inst.masLejos ?? null,
    pista: {
      ruta: p.ruta!,
      rutaResuelta: p.rutaResuelta ?? p.ruta!,
      titulo: p.titulo,
      artista: p.artista,
      duracion: p.duracion,
      ganancia: p.ganancia ?? 1,
      cancionId: p.cancionId,
      salida: p.salida,
      inicio: p.inicio!,
      relleno: !!p.relleno,
    },
    lista: inst.lista,
  };
}

/** The snapshot the controller last published, for the pages that only watch. */
export const instantaneaRemota = signal<Instantanea | null>(null);

export function leerInstantanea(v: unknown): Instantanea | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Instantanea;
  if ((o.modo !== "manual" && o.modo !== "automatico") || !o.manual || !o.lista || !o.relevo) return null;
  return o;
}

// Kept while equal: the engine's state is replaced on each tick, and what reads the snapshot
// would otherwise draw again every second for nothing.
export const instantanea = computadoEstable<Instantanea>(() => (soyControlador.value ? instantaneaLocal() : instantaneaRemota.value ?? VACIA));

const VACIA: Instantanea = {
  modo: "manual",
  filaActual: null,
  pista: null,
  lista: { ids: [], indice: 0 },
  manual: { estado: "Detenido", cancionId: null, inicio: null, pausadoDesde: null, siguienteId: null, colaFilaId: null, colaSiguienteFilaId: null, orden: "secuencial" },
  relevo: { fase: "", nombre: "" },
  fundido: 3,
};

/** A relay is entering or on air: its audio holds the air and its card takes the cards' place. */
export const relevoEnCurso = (inst: Instantanea) => inst.relevo.fase === "entrando" || inst.relevo.fase === "al_aire";

export interface Elemento {
  titulo: string;
  artista: string;
  cancionId: number | null;
  inicio: number | null; // second of the day
  duracion: number;
}

export interface EnVivo {
  sonando: boolean;
  transcurrido: number;
  total: number;
  restante: number;
  puntoSalida: number;
  hastaMezcla: number;
  /** Seconds until the row `filaSiguiente` really enters the air (its time, or what plays reaching its mix point); 0 when unknown. */
  hastaSiguiente: number;
  avance: number;
  terminando: boolean;
  porEntrar: boolean;
  girando: boolean;
  ahora: Elemento | null;
  siguiente: Elemento | null;
  filaAlAire: number | null;
  filaSiguiente: number | null;
  filaReferencia: ItemPauta | null;
  alAire: boolean;
}

const clamp = (v: number, a: number, b: number) => Math.min(Math.max(v, a), b);

export function elementoDeFila(f: ItemPauta, inicio: number | null): Elemento {
  if (f.tipo === "lista" && !f.lista_carpeta) {
    const c = f.lista_cancion_ids.map((id) => cancionPorId(id)).find((x) => !!x);
    if (c) return { titulo: c.titulo, artista: c.artista, cancionId: c.id, inicio, duracion: c.duracion ?? 0 };
  }
  const artista = f.artista && f.artista !== "—" ? f.artista : f.categoria;
  return { titulo: f.titulo, artista, cancionId: f.cancion_id, inicio, duracion: f.duracion ?? 0 };
}

/**
 * The track a song row on air shows instead of its own song: what sounds when that is another song
 * (the row's song was changed while the old one plays on, or a fill follows the row); null when
 * the row's own song sounds or the row is not on air.
 */
export function sonandoEnFila(f: ItemPauta, v: EnVivo): Elemento | null {
  if (f.id !== v.filaAlAire || f.tipo !== "cancion" || !v.sonando || !v.ahora) return null;
  const a = v.ahora;
  const propia = a.cancionId !== null || f.cancion_id !== null ? a.cancionId === f.cancion_id : a.titulo === f.titulo;
  return propia ? null : a;
}

const sostiene = (f: ItemPauta, id: number) => (f.tipo === "cancion" && f.cancion_id === id) || (f.tipo === "lista" && f.lista_cancion_ids.includes(id));

/** Every live value, for one snapshot at one moment (ms); `em` the rows of today's order that aired. */
export function valoresEnVivo(inst: Instantanea, filas: ItemPauta[], ahoraMs: number, em: ReadonlyMap<number, number> = new Map()): EnVivo {
  const seg = Math.floor(segundoDelDia(ahoraMs));
  const due = filaEnHora(filas, horaLocal(ahoraMs));
  const auto = inst.modo === "automatico";
  const conPista = auto && inst.pista !== null;
  const mm = inst.manual;
  const cManual = mm.cancionId !== null ? cancionPorId(mm.cancionId) : undefined;
  const suelta = mm.cancionId === null ? mm.suelta ?? null : null;
  const manualActivo = (mm.estado === "Reproduciendo" || mm.estado === "Pausado") && (!!cManual || !!suelta);
  const filaActual = inst.filaActual !== null ? filas.find((f) => f.id === inst.filaActual) ?? null : null;
  const filaReferencia = auto ? filaActual ?? due : due;

  // A start of the manual player in "automatico" (▶, a song put on air by hand) replaces the deck
  // under the engine, which keeps its own timing: until the engine starts its next track, the
  // manual song is what sounds, so it is what the cards show, leaving at the engine's mix point.
  const deRelleno = conPista && !!inst.pista!.relleno;
  const encima = conPista && mm.estado === "Reproduciendo" && (!!cManual || !!suelta) && mm.inicio !== null && mm.inicio > (inst.pista!.inicio ?? -Infinity);

  let transcurrido = 0;
  let total = 0;
  let puntoSalida = 0;
  const sonando = conPista || (mm.estado === "Reproduciendo" && (!!cManual || !!suelta));
  if (conPista && !encima) {
    total = inst.pista!.duracion;
    transcurrido = inst.pista!.inicio === null ? 0 : clamp((ahoraMs - inst.pista!.inicio) / 1000, 0, total);
    puntoSalida = inst.pista!.salida;
  } else if (manualActivo) {
    total = (cManual ? cManual.duracion : suelta?.duracion) ?? 0;
    transcurrido = mm.inicio === null ? 0 : clamp(((mm.pausadoDesde ?? ahoraMs) - mm.inicio) / 1000, 0, total);
    puntoSalida = mm.estado === "Reproduciendo" && cManual ? puntoDeMezcla(cManual, total, fundidoEntre(cManual, null, inst.fundido)) : total;
    if (encima) puntoSalida = Math.max(0, (inst.pista!.inicio! + inst.pista!.salida * 1000 - mm.inicio!) / 1000);
  }
  const restante = sonando ? Math.max(0, total - transcurrido) : 0;
  const hastaMezcla = sonando ? Math.max(0, puntoSalida - transcurrido) : 0;
  const avance = total > 0 ? clamp((transcurrido / total) * 100, 0, 100) : 0;

  let ahora: Elemento | null = null;
  let siguiente: Elemento | null = null;
  // What the engine goes on with is what comes next: a row put before the one on air, else the
  // first row not aired after it (past midnight, the new day's first).
  let proxima = auto ? proximaFila(filas, fechaLocal(ahoraMs), em, aireDe(inst))?.fila : undefined;
  // A list is on air until a later row comes due: a row put before it waits for that moment.
  if (auto && filaActual?.tipo === "lista") {
    const enOrden = proximaFila(filas, fechaLocal(ahoraMs), em, aireDe(inst), false)?.fila;
    const mezcla = inst.pista && inst.pista.inicio !== null ? Math.max(ahoraMs, inst.pista.inicio + inst.pista.salida * 1000) : ahoraMs;
    if (!enOrden || enOrden.hora > horaLocal(mezcla)) proxima = enOrden;
  }
  const ahoraManual = (): Elemento => {
    const inicio = seg - transcurrido;
    return cManual ? { titulo: cManual.titulo, artista: cManual.artista, cancionId: cManual.id, inicio, duracion: total } : { titulo: suelta!.titulo, artista: "", cancionId: null, inicio, duracion: total };
  };
  if (conPista) {
    const p = inst.pista!;
    ahora = encima ? ahoraManual() : { titulo: p.titulo, artista: p.artista, cancionId: p.cancionId, inicio: p.inicio === null ? null : seg - transcurrido, duracion: p.duracion };
    const fin = seg + (encima ? hastaMezcla : restante);
    const despues = proxima;
    if (filaActual?.tipo === "lista" && inst.lista.ids.length > 0 && !(despues && aSegundos(despues.hora) <= fin)) {
      const c = cancionPorId(inst.lista.ids[(inst.lista.indice + 1) % inst.lista.ids.length]);
      if (c) siguiente = { titulo: c.titulo, artista: c.artista, cancionId: c.id, inicio: fin, duracion: c.duracion ?? 0 };
    } else if (despues) siguiente = elementoDeFila(despues, Math.max(fin, aSegundos(despues.hora)));
  } else if (auto && filaActual?.tipo === "manual") {
    ahora = elementoDeFila(filaActual, aSegundos(filaActual.hora));
    const d = proxima;
    if (d) siguiente = elementoDeFila(d, aSegundos(d.hora));
  } else if (manualActivo) {
    ahora = ahoraManual();
    const s = cManual && mm.siguienteId !== null ? cancionPorId(mm.siguienteId) : undefined;
    if (s) siguiente = { titulo: s.titulo, artista: s.artista, cancionId: s.id, inicio: ahora.inicio! + total, duracion: s.duracion ?? 0 };
  } else {
    const d = filas.find((f) => aSegundos(f.hora) > seg);
    if (d) siguiente = elementoDeFila(d, aSegundos(d.hora));
  }

  // Which row is on air and which comes next, for the marks of the running order.
  let filaAlAire: number | null = null;
  let filaSiguiente: number | null = null;
  if (manualActivo && mm.colaFilaId !== null && !conPista) {
    filaAlAire = mm.colaFilaId;
    filaSiguiente = mm.colaSiguienteFilaId;
  } else if (auto && (conPista || filaActual)) {
    // A fill is no row's track: no row reads as on air under it, not the row it follows either.
    filaAlAire = deRelleno ? null : filaActual?.id ?? null;
    filaSiguiente = proxima?.id ?? null;
  } else if (manualActivo && cManual) {
    let mejor: ItemPauta | null = null;
    for (const f of filas)
      if (sostiene(f, cManual.id) && (!mejor || Math.abs(aSegundos(f.hora) - seg) < Math.abs(aSegundos(mejor.hora) - seg))) mejor = f;
    if (mejor) {
      filaAlAire = mejor.id;
      const k = filas.indexOf(mejor);
      for (let d = 1; d < filas.length && mm.siguienteId !== null; d++) {
        const f = filas[(k + d) % filas.length];
        if (sostiene(f, mm.siguienteId)) {
          filaSiguiente = f.id;
          break;
        }
      }
    }
  } else filaSiguiente = filas.find((f) => aSegundos(f.hora) > seg)?.id ?? null;

  // When the next row enters: not before its time, and not before the mix point of what plays
  // unless nothing holds the air for a row (a fill with no row on air, or after a row that gives
  // way at the next row's time).
  let hastaSiguiente = 0;
  const entra = filaSiguiente === null ? undefined : filas.find((f) => f.id === filaSiguiente);
  if (entra && auto && conPista && !encima) {
    const hora = aSegundos(entra.hora);
    const cede = !filaActual || (deRelleno && filaActual.modo_transicion !== "esperar_fin");
    const desde = cede ? seg : seg + hastaMezcla;
    hastaSiguiente = Math.max(0, (Number.isFinite(hora) ? Math.max(desde, hora) : desde) - seg);
  } else if (sonando) hastaSiguiente = hastaMezcla;

  const terminando = sonando && total > 25 && hastaMezcla <= 15;
  const porEntrar = sonando && total > 25 && hastaMezcla <= 7.5 && siguiente !== null;
  return {
    sonando,
    transcurrido,
    total,
    restante,
    puntoSalida: sonando || manualActivo ? puntoSalida : total,
    hastaMezcla,
    hastaSiguiente,
    avance,
    terminando,
    porEntrar,
    girando: porEntrar && hastaMezcla > 6,
    ahora,
    siguiente,
    filaAlAire,
    filaSiguiente,
    filaReferencia,
    alAire: mm.estado === "Reproduciendo" || conPista || relevoEnCurso(inst),
  };
}

/** The page's clock for renders: bumped every second by the on-air pulse. */
export const segundo = signal(0);

/** The rows of today's order that aired, once today's history has been read. */
export const emitidasDeHoy = computed(() => {
  void segundo.value;
  return emitidasHoy();
});

export const enVivo = computed(() => {
  void segundo.value;
  void biblioteca.value;
  return valoresEnVivo(instantanea.value, pauta.value, reloj().ahora(), emitidasDeHoy.value);
});

/** Each row's state in today's order, as the history and the row on air tell it. */
export const estadosDelOrden = computed<EstadoEnOrden[]>(() => {
  void segundo.value;
  const ms = reloj().ahora();
  return estadosEnOrden(pauta.value, fechaLocal(ms), emitidasDeHoy.value, aireDe(instantanea.value), Math.floor(segundoDelDia(ms)));
});
/** The row on air alone: views that need nothing else of `enVivo` redraw when it changes, not every second. */
export const idFilaAlAire = computed(() => enVivo.value.filaAlAire);

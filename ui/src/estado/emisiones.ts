// What aired today is what the program's play history holds: the page keeps no record of its own
// that could disagree with it. Every page reads today's plays (and the last minutes of yesterday's,
// for rows just after midnight) and matches them to the rows of today's order: a reload, a second
// page taking the station or a restart of the program sees the same rows as aired, and a row that
// never aired is never shown as aired.
import { computed, signal } from "@preact/signals";
import { biblioteca } from "./biblioteca.ts";
import { pauta, type ItemPauta } from "./pauta.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { emparejarEnOrden } from "../base/emparejar.ts";
import { anotarFallo } from "./aviso.ts";
import { fechaLocal, instanteLocal, sumarDias } from "../base/tiempo.ts";

/** One play of the history, as the matching reads it. */
export interface Escucha {
  timestamp: number;
  cancion_id: number | null;
  tipo: string;
  titulo: string;
  origen?: string;
  /** The row of today's order the play aired, when the page that played it said so. */
  fila_id?: number | null;
  /** A fill the automatic engine chose: no row's airing, whatever song it played. */
  relleno?: boolean;
}

/** How long before its time the automation may start a row: a play this early is still that row's. */
export const ADELANTO_ENTRADA_MS = 120_000;
/** How late a play may come after its row's time and still be that row's airing. */
export const RETRASO_MAXIMO_MS = 3 * 3600_000;

/**
 * Origins of plays laid over or beside the order (the cartridge wall, voice-overs, sweepers, the
 * spoken time, the test player): whatever they play, they are never a row's airing.
 */
const ORIGENES_FUERA_DEL_ORDEN: ReadonlySet<string> = new Set(["botonera", "pisador", "sweeper", "hora", "prueba"]);

/** The content a song or block row airs, as one key; lists are matched by their songs. */
function claveFila(f: ItemPauta): string | null {
  if (f.tipo === "manual") return `m:${f.titulo}`;
  if (f.tipo === "cancion") return f.cancion_id !== null ? `c:${f.cancion_id}` : `t:${f.titulo}`;
  return null;
}

const claveEscucha = (e: Escucha) => (e.tipo === "manual" ? `m:${e.titulo}` : e.cancion_id !== null ? `c:${e.cancion_id}` : `t:${e.titulo}`);

/** How far from its row's time a play that names its row may be: the same day's airing, not another day's. */
const MISMO_DIA_MS = 12 * 3600_000;

/**
 * The rows of today's order (`fecha`) that the plays hold, with the moment of each one's play. A
 * play that names its row is that row's airing and no other's, wherever an edit moved the row
 * since (the same day's, within hours of its time); a play naming a row the order no longer holds
 * (a replacement gave the order new rows) airs none of them, whatever song it played. The plays
 * that name no row are matched in time order: song and block rows by their content, then a list
 * row by the plays of its songs (a fixed list's, or the songs of its folder) that no row took.
 * Plays of `ORIGENES_FUERA_DEL_ORDEN` are nobody's. `rutaDe` finds a song's file for folder lists.
 */
export function emparejarEmisiones(
  filas: readonly ItemPauta[],
  fecha: string,
  escuchas: readonly Escucha[],
  rutaDe: (id: number) => string | undefined = () => undefined,
): Map<number, number> {
  const propias = escuchas.filter((e) => !ORIGENES_FUERA_DEL_ORDEN.has(e.origen ?? "") && e.relleno !== true).sort((a, b) => a.timestamp - b.timestamp);
  const r = new Map<number, number>();
  const usada = new Array<boolean>(propias.length).fill(false);
  const porId = new Map(filas.map((f) => [f.id, f]));
  propias.forEach((e, k) => {
    if (typeof e.fila_id !== "number") return;
    usada[k] = true;
    const f = porId.get(e.fila_id);
    if (!f || Math.abs(e.timestamp - instanteLocal(fecha, f.hora)) > MISMO_DIA_MS) return;
    if (!r.has(f.id)) r.set(f.id, e.timestamp);
  });
  const sinNombrar = filas.filter((f) => !r.has(f.id));
  const emparejar = (suyas: ItemPauta[], indices: number[]) => {
    const orden = [...suyas].sort((a, b) => instanteLocal(fecha, a.hora) - instanteLocal(fecha, b.hora) || a.id - b.id);
    const inicios = orden.map((f) => instanteLocal(fecha, f.hora));
    const en = indices.map((k) => propias[k].timestamp);
    // A play counts from its row's time less the early-entry margin up to some hours after it: of
    // the pairings that pair the most, the one that moves the plays least from their rows, so a
    // day running late still pairs each row with its own play, and a row that was passed over does
    // not take the play of a later copy of the same song.
    const pares = emparejarEnOrden(
      inicios.length,
      en.length,
      (i, j) => en[j] >= inicios[i] - ADELANTO_ENTRADA_MS && en[j] <= inicios[i] + RETRASO_MAXIMO_MS,
      (i, j) => Math.abs(en[j] - inicios[i]),
    );
    pares.forEach((j, i) => {
      if (j < 0) return;
      r.set(orden[i].id, propias[indices[j]].timestamp);
      usada[indices[j]] = true;
    });
  };
  const porClave = new Map<string, { filas: ItemPauta[]; escuchas: number[] }>();
  for (const f of sinNombrar) {
    const c = claveFila(f);
    if (c === null || !Number.isFinite(instanteLocal(fecha, f.hora))) continue;
    let g = porClave.get(c);
    if (!g) porClave.set(c, (g = { filas: [], escuchas: [] }));
    g.filas.push(f);
  }
  propias.forEach((e, k) => {
    if (!usada[k]) porClave.get(claveEscucha(e))?.escuchas.push(k);
  });
  for (const g of porClave.values()) if (g.escuchas.length > 0) emparejar(g.filas, g.escuchas);

  // Lists: the same list (its folder, or its songs) is one content.
  const listas = new Map<string, { filas: ItemPauta[]; tiene: (e: Escucha) => boolean }>();
  for (const f of sinNombrar) {
    if (f.tipo !== "lista" || !Number.isFinite(instanteLocal(fecha, f.hora))) continue;
    const c = f.lista_carpeta ? `d:${f.lista_carpeta}` : `l:${f.lista_cancion_ids.join(",")}`;
    let g = listas.get(c);
    if (!g) {
      const carpeta = f.lista_carpeta;
      const ids = new Set(f.lista_cancion_ids);
      const tiene = carpeta
        ? (e: Escucha) => e.cancion_id !== null && (rutaDe(e.cancion_id)?.startsWith(carpeta.replace(/[\\/]+$/, "") + "/") ?? false)
        : (e: Escucha) => e.cancion_id !== null && ids.has(e.cancion_id);
      listas.set(c, (g = { filas: [], tiene }));
    }
    g.filas.push(f);
  }
  for (const g of listas.values()) {
    const indices: number[] = [];
    propias.forEach((e, k) => {
      if (!usada[k] && e.tipo !== "manual" && g.tiene(e)) indices.push(k);
    });
    if (indices.length > 0) emparejar(g.filas, indices);
  }
  return r;
}

// Today's plays and yesterday's last minutes, as last read.
interface Leido {
  fecha: string;
  escuchas: Escucha[];
}
export const historialLeido = signal<Leido>({ fecha: "", escuchas: [] });

const esEscucha = (e: unknown): e is Escucha =>
  !!e && typeof e === "object" && typeof (e as Escucha).timestamp === "number" && typeof (e as Escucha).titulo === "string" && typeof (e as Escucha).tipo === "string";

// Today's rows that aired, by whatever day was read last: `emitidasHoy` says which day that is.
const emparejadas = computed<ReadonlyMap<number, number>>(() => {
  const h = historialLeido.value;
  const b = biblioteca.value;
  return emparejarEmisiones(pauta.value, h.fecha, h.escuchas, (id) => {
    const i = b.porId.get(id);
    return i === undefined ? undefined : b.lista[i].ruta;
  });
});

const NINGUNA: ReadonlyMap<number, number> = new Map();

/**
 * The rows of today's order that aired, by id, with the moment of each one's play. Until today's
 * history is read (after midnight, at the start) none did: a reading of another day says nothing
 * of today's rows, and today's is asked for.
 */
export function emitidasHoy(): ReadonlyMap<number, number> {
  if (historialLeido.value.fecha === fechaLocal(reloj().ahora())) return emparejadas.value;
  void refrescarEmisiones();
  return NINGUNA;
}

// Yesterday's plays from its last minutes: they do not change once the day is over.
let colaDeAyer: { fecha: string; escuchas: Escucha[] } | null = null;
let leyendo: Promise<void> | null = null;
let otraVez = false;

async function leerHistorial(): Promise<void> {
  const ahora = reloj().ahora();
  const fecha = fechaLocal(ahora);
  const v = await invocar<unknown[]>("obtener_historial", { fecha });
  const hoy = Array.isArray(v) ? v.filter(esEscucha) : [];
  if (colaDeAyer?.fecha !== fecha) {
    const ayer = await invocar<unknown[]>("obtener_historial", { fecha: sumarDias(fecha, -1) });
    const desde = instanteLocal(fecha, "00:00:00") - ADELANTO_ENTRADA_MS;
    colaDeAyer = { fecha, escuchas: (Array.isArray(ayer) ? ayer.filter(esEscucha) : []).filter((e) => e.timestamp >= desde) };
  }
  historialLeido.value = { fecha, escuchas: [...colaDeAyer.escuchas, ...hoy] };
}

/**
 * Reads the history again (one read at a time; asked while one runs, it runs once more after it).
 * A failure leaves the last reading in place.
 */
export function refrescarEmisiones(): Promise<void> {
  if (leyendo) {
    otraVez = true;
    return leyendo;
  }
  leyendo = (async () => {
    try {
      do {
        otraVez = false;
        await leerHistorial();
      } while (otraVez);
    } catch (e) {
      anotarFallo("Historial", e);
    } finally {
      leyendo = null;
    }
  })();
  return leyendo;
}

/** For tests: forget what was read. */
export function olvidarEmisiones(): void {
  colaDeAyer = null;
  historialLeido.value = { fecha: "", escuchas: [] };
}

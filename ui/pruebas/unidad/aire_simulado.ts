// The automation engine's world for the page's unit tests: a fake bridge that answers everything
// the engine sends, a fake clock, and today's order put on air in Automático or Manual. The bridge
// and the clock are live bindings, so a test reads the ones of its own run.
import { faseRelevo, fijarModo, modoAlAire, nota } from "../../src/estado/al_aire.ts";
import { fijarReloj } from "../../src/base/reloj.ts";
import { empezarAlAire } from "../../src/operaciones/al_aire_inicio.ts";
import { olvidarArranques } from "../../src/operaciones/arranques.ts";
import type { Cancion } from "../../src/estado/cancion.ts";
import { controlador, miPagina } from "../../src/estado/control.ts";
import { olvidarMotor } from "../../src/operaciones/motor_auto.ts";
import { olvidarEmisiones } from "../../src/estado/emisiones.ts";
import { ordenDelDia } from "../../src/estado/orden_del_dia.ts";
import { fijarPauta, type ItemPauta } from "../../src/estado/pauta.ts";
import { usarTransporte } from "../../src/puente/puente.ts";
import { PuenteSimulado } from "../../src/puente/puente_simulado.ts";
import { fila as filaPauta } from "../fila_pauta.ts";
import { RelojFalso, vaciar } from "../reloj_falso.ts";

export let p: PuenteSimulado;
export let r: RelojFalso;
let parar: (() => void) | undefined;

export const hoy = (h: number, mi: number, s = 0) => new Date(2026, 0, 15, h, mi, s).getTime();

/** A library song at `/m/<id>.mp3`. */
export const cancion = (id: number, duracion = 180): Cancion => ({
  id,
  ruta: `/m/${id}.mp3`,
  titulo: `Canción ${id}`,
  artista: "Artista",
  duracion,
  ganancia: 1,
  categoria_clase: "musica",
  uso: "normal",
});

/** A three-minute song row of the order, playing the file of its `cancion_id` (song 1 unless said). */
export const fila = (hora: string, f: Partial<ItemPauta> = {}): ItemPauta => filaPauta(hora, { ruta: `/m/${f.cancion_id ?? 1}.mp3`, cancion_id: 1, ...f });

/**
 * The play history the simulated program keeps, read back by date: what `registrar_historial`
 * stored and, as the program does, the record each play command carries, written as the engine
 * starts it (never for a file whose failure event the command brought).
 */
export let historial: Record<string, unknown>[] = [];
/** What the simulated decks play: the last start of a song, with the page's clock at its start. */
let pletina: { args: Record<string, unknown>; t: number } | null = null;

const JUGADAS = new Set(["reproducir_audio", "cruzar_a_cancion", "disparar_cartucho"]);
const dos = (n: number) => String(n).padStart(2, "0");

/** The history row the program writes for a start carrying its record, at the page's clock. */
export function registroDeArranque(a: Record<string, unknown>): Record<string, unknown> {
  const ms = a.reloj_ms as number;
  const d = new Date(ms);
  return {
    usuario: "Admin",
    fecha: `${d.getFullYear()}-${dos(d.getMonth() + 1)}-${dos(d.getDate())}`,
    hora: `${dos(d.getHours())}:${dos(d.getMinutes())}:${dos(d.getSeconds())}`,
    timestamp: ms,
    ...(a.registro as Record<string, unknown>),
    fila_id: a.fila_id ?? null,
  };
}

/**
 * Makes a scripted bridge behave as the program around its plays: each start that carries a record
 * is written to `historial` when the command is taken, unless the command's own answer brought the
 * file's failure event; the decks answer the last song started.
 */
export function comoElPrograma(q: PuenteSimulado): PuenteSimulado {
  const enviar = q.enviar.bind(q);
  const emitir = q.emitir.bind(q);
  let fallidas = new Set<string>();
  q.emitir = (evento: string, carga: unknown) => {
    if ((evento === "orquil://error-cancion" || evento === "orquil://error-cartucho") && carga && typeof carga === "object")
      fallidas.add(String((carga as { ruta?: unknown }).ruta));
    emitir(evento, carga);
  };
  q.enviar = async (nombre: string, args: Record<string, unknown>) => {
    if (!JUGADAS.has(nombre)) {
      if (nombre === "detener_audio") pletina = null;
      return enviar(nombre, args);
    }
    fallidas = new Set();
    const res = await enviar(nombre, args);
    if (res.ok && !fallidas.has(String(args.ruta))) {
      if (args.registro && typeof args.reloj_ms === "number") historial.push(registroDeArranque(args));
      if (nombre !== "disparar_cartucho") pletina = { args, t: r.ahora() };
    }
    return res;
  };
  q.responder("obtener_pletinas", () => {
    if (!pletina) return { actual: null, saliendo: null };
    const a = pletina.args;
    const posicion = ((a.inicio as number | undefined) ?? 0) + (r.ahora() - pletina.t) / 1000;
    return { actual: { ruta: a.ruta, fila_id: a.fila_id ?? null, registro: a.registro ?? null, inicio_ms: pletina.t, salida: a.salida ?? null, posicion, pausada: false }, saliendo: null };
  });
  return q;
}
/** What the driving page last published, as the program keeps it. */
export let publicado: unknown = null;

/** A fresh bridge for this page in control, answering the engine's calls; `elegir` answers the fill choice. */
export function nuevoPuente(elegir: () => { cancion_id: number | null }): PuenteSimulado {
  historial = [];
  publicado = null;
  pletina = null;
  p = new PuenteSimulado()
    .responder("reproducir_audio", null)
    .responder("cruzar_a_cancion", null)
    .responder("detener_audio", null)
    .responder("pausar_audio", null)
    .responder("reanudar_audio", null)
    .responder("registrar_historial", (a: Record<string, unknown>) => void historial.push(a.entrada as Record<string, unknown>))
    .responder("obtener_historial", (a: Record<string, unknown>) => historial.filter((e) => e.fecha === a.fecha).sort((x, y) => (x.timestamp as number) - (y.timestamp as number)))
    .responder("publicar_al_aire", (a: Record<string, unknown>) => void (publicado = a.estado))
    .responder("obtener_al_aire", () => publicado)
    .responder("apagar_microfono", null)
    .responder("obtener_config_app", null)
    .responder("obtener_config_pisadores", null)
    .responder("fijar_modo_emisora", null)
    .responder("anotar_carga_diaria", null)
    .responder("elegir_por_reglas", elegir);
  comoElPrograma(p);
  usarTransporte(p);
  olvidarArranques();
  controlador.value = { paginaId: miPagina, etiqueta: null };
  return p;
}

/** Today's order put on air at `desde` on a fresh fake clock, then the mode chosen. */
export async function empezar(desde: number, filas: ItemPauta[], modo: "automatico" | "manual" = "automatico"): Promise<void> {
  r = new RelojFalso(desde);
  fijarReloj(r);
  fijarPauta(filas);
  parar = empezarAlAire();
  await vaciar();
  fijarModo(modo);
}

/** The page's on-air side stopped (a reload, a page closed): what lives in the page goes, the program's stays. */
export function cerrarPagina(): void {
  parar?.();
  parar = undefined;
  olvidarMotor();
  modoAlAire.value = "manual";
}

/** The page's on-air side started again, as a reload does. */
export async function abrirPagina(): Promise<void> {
  parar = empezarAlAire();
  await vaciar();
}

/** The air stopped and the engine forgotten, so that the next test starts from nothing. */
export function apagar(): void {
  fijarModo("manual");
  parar?.();
  parar = undefined;
  olvidarMotor();
  olvidarEmisiones();
  ordenDelDia.value = "hoy";
  nota.value = null;
  faseRelevo.value = "";
}

/** Every start sent to the on-air card, as "reproducir:/ruta" or "cruzar:/ruta". */
export const arranques = () =>
  p.llamadas.filter((l) => l.nombre === "reproducir_audio" || l.nombre === "cruzar_a_cancion").map((l) => `${l.nombre === "reproducir_audio" ? "reproducir" : "cruzar"}:${l.args.ruta}`);

/** `n` seconds of the fake clock, one at a time, each followed by whatever it set going. */
export const segundos = async (n: number) => {
  for (let i = 0; i < n; i++) {
    r.avanzar(1000);
    await vaciar();
  }
};

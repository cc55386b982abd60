// The conversation with the assistant and its tool loop. The page owns the whole tool side: it
// sends the conversation and the allowed tools to `ia_chat`, answers read tools at once, turns
// every changing call into a proposal the operator accepts or refuses, runs the accepted ones and
// logs them with their undo data. The program never runs a tool itself.
import { signal } from "@preact/signals";
import { anotarFallo } from "../../estado/aviso.ts";
import { invocar, textoError } from "../../puente/puente.ts";
import { reloj } from "../../base/reloj.ts";
import { herramienta, paraEnviar, type Herramienta } from "./herramientas.ts";
import type { Args } from "./argumentos.ts";
import { guardarConfig } from "../../estado/documentos.ts";

export interface LlamadaIA {
  id: string;
  nombre: string;
  argumentos: unknown;
}

export interface Mensaje {
  rol: "user" | "assistant" | "tool";
  texto: string;
  llamadas: LlamadaIA[];
  resultadoDe: string;
  ts: number;
  soloPantalla?: boolean;
}

export type EstadoPropuesta = "pendiente" | "haciendo" | "hecha" | "rechazada" | "error";

export interface Propuesta {
  llamada: LlamadaIA;
  descripcion: string;
  estado: EstadoPropuesta;
  resultado: string;
  entradaId: number | null;
}

export type Hecho = { ok: true; texto: string; deshacer?: unknown } | { ok: false; error: string };

/** What the loop needs from the rest of the page; the tests give their own. */
export interface Ejecutores {
  disponibles(): Herramienta[];
  leer(nombre: string, args: Args): Promise<unknown>;
  describir(nombre: string, args: Args): Promise<string>;
  ejecutar(nombre: string, args: Args): Promise<Hecho>;
  contexto(): string;
  usuario(): string;
}

interface TurnoPendiente {
  turno: number;
  llamadas: LlamadaIA[];
  resultados: Map<string, Mensaje>;
  esperan: string[];
}

export const MAX_TURNOS = 9;
export const MAX_RESULTADO = 30000;
export const MAX_GUARDADOS = 60;
export const ESPERA_TRAS_HACER_MS = 150;
export const ESPERA_ENTRE_RESPUESTAS_MS = 60;
export const PARE = "Paré aquí para no gastar de más. Dime si sigo.";
export const NO_PERMITIDA = "Esa herramienta no está permitida.";

export const mensajes = signal<Mensaje[]>([]);
export const propuestas = signal<Map<string, Propuesta>>(new Map());
export const ocupado = signal(false);
export const esperando = signal<string[]>([]);
export const gasto = signal<Record<string, unknown> | null>(null);

let ejecutores: Ejecutores | null = null;
let pendiente: TurnoPendiente | null = null;
/** Bumped by "Nueva": answers of a turn started before it are dropped. */
let generacion = 0;

export function usarEjecutores(e: Ejecutores | null): void {
  ejecutores = e;
}

const ahora = () => reloj().ahora();
const esperar = (ms: number) => new Promise<void>((ok) => reloj().despues(ms, ok));
const agregar = (...m: Mensaje[]) => (mensajes.value = [...mensajes.peek(), ...m]);
const aviso = (texto: string): Mensaje => ({ rol: "assistant", texto, llamadas: [], resultadoDe: "", ts: ahora(), soloPantalla: true });
const resultado = (id: string, valor: unknown): Mensaje => ({
  rol: "tool",
  texto: JSON.stringify(valor).slice(0, MAX_RESULTADO),
  llamadas: [],
  resultadoDe: id,
  ts: ahora(),
});

function fijarPropuesta(id: string, cambios: Partial<Propuesta>): void {
  const m = new Map(propuestas.peek());
  const p = m.get(id);
  if (!p) return;
  m.set(id, { ...p, ...cambios });
  propuestas.value = m;
}

/** The conversation as stored: its last 60 messages; anything unreadable is left out. */
export function leerGuardada(texto: string | null): Mensaje[] {
  let v: unknown = null;
  try {
    v = texto ? JSON.parse(texto) : null;
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v
    .filter((m) => m && typeof m === "object" && (m.rol === "user" || m.rol === "assistant" || m.rol === "tool"))
    .map((m) => ({
      rol: m.rol,
      texto: typeof m.texto === "string" ? m.texto : "",
      llamadas: Array.isArray(m.llamadas) ? m.llamadas.filter((l: LlamadaIA) => l && typeof l.id === "string" && typeof l.nombre === "string") : [],
      resultadoDe: typeof m.resultadoDe === "string" ? m.resultadoDe : "",
      ts: typeof m.ts === "number" ? m.ts : 0,
      ...(m.soloPantalla === true ? { soloPantalla: true } : {}),
    }))
    .slice(-MAX_GUARDADOS);
}

/** Calls of the stored conversation: their cards show as done before, without buttons. */
const anteriores = new Set<string>();
export const esDeAntes = (id: string) => anteriores.has(id);

export async function cargarConversacion(): Promise<void> {
  try {
    const t = await invocar<string | null>("obtener_config_app", { clave: "ia_chat_guardado" });
    if (mensajes.peek().length > 0) return;
    const leidos = leerGuardada(typeof t === "string" ? t : null);
    for (const m of leidos) for (const l of m.llamadas) anteriores.add(l.id);
    mensajes.value = leidos;
  } catch (e) {
    anotarFallo("Conversación con la IA", e);
  }
}

function guardar(): void {
  const ultimos = mensajes.peek().slice(-MAX_GUARDADOS);
  guardarConfig("ia_chat_guardado", JSON.stringify(ultimos)).catch((e) => anotarFallo("Conversación con la IA", e));
}

async function refrescarGasto(): Promise<void> {
  try {
    const g = await invocar<Record<string, unknown>>("obtener_gasto_ia");
    if (g && typeof g === "object") gasto.value = g;
  } catch (e) {
    anotarFallo("Gasto de la IA", e);
  }
}

const paraModelo = (ms: Mensaje[]) =>
  ms.filter((m) => !m.soloPantalla).map((m) => ({ rol: m.rol, texto: m.texto, llamadas: m.llamadas, resultadoDe: m.resultadoDe }));

const argsDe = (l: LlamadaIA): Args => (l.argumentos && typeof l.argumentos === "object" && !Array.isArray(l.argumentos) ? (l.argumentos as Args) : {});

export const puedeEnviar = () => !ocupado.peek() && pendiente === null;

/** Sends the operator's text; false when it was not sent (empty, a turn running, proposals waiting). */
export function enviar(texto: string): boolean {
  const t = texto.trim();
  if (!t || !puedeEnviar() || !ejecutores) return false;
  agregar({ rol: "user", texto: t, llamadas: [], resultadoDe: "", ts: ahora() });
  void turno(0);
  return true;
}

async function turno(t: number): Promise<void> {
  const e = ejecutores!;
  const gen = generacion;
  if (t >= MAX_TURNOS) {
    agregar(aviso(PARE));
    guardar();
    return;
  }
  ocupado.value = true;
  try {
    const disponibles = e.disponibles();
    const r = await invocar<{ texto?: unknown; llamadas?: unknown }>("ia_chat", {
      mensajes: paraModelo(mensajes.peek()),
      herramientas: disponibles.map(paraEnviar),
      contexto: e.contexto(),
    });
    void refrescarGasto();
    if (gen !== generacion) return;
    const llamadas = (Array.isArray(r?.llamadas) ? r.llamadas : []).filter(
      (l): l is LlamadaIA => !!l && typeof l === "object" && typeof (l as LlamadaIA).id === "string" && typeof (l as LlamadaIA).nombre === "string",
    );
    agregar({ rol: "assistant", texto: typeof r?.texto === "string" ? r.texto : "", llamadas, resultadoDe: "", ts: ahora() });
    if (llamadas.length === 0) {
      guardar();
      return;
    }
    const permitidas = new Set(disponibles.map((h) => h.nombre));
    const resultados = new Map<string, Mensaje>();
    const esperan: string[] = [];
    const nuevas = new Map(propuestas.peek());
    for (const l of llamadas) {
      const h = herramienta(l.nombre);
      if (!h || !permitidas.has(l.nombre)) {
        resultados.set(l.id, resultado(l.id, { error: NO_PERMITIDA }));
      } else if (!h.cambia) {
        let valor: unknown;
        try {
          valor = await e.leer(l.nombre, argsDe(l));
        } catch (err) {
          valor = { error: textoError(err) };
        }
        resultados.set(l.id, resultado(l.id, valor));
      } else {
        let descripcion = h.titulo;
        try {
          descripcion = await e.describir(l.nombre, argsDe(l));
        } catch (err) {
          anotarFallo("Propuesta de la IA", err);
        }
        nuevas.set(l.id, { llamada: l, descripcion, estado: "pendiente", resultado: "", entradaId: null });
        esperan.push(l.id);
      }
    }
    if (gen !== generacion) return;
    if (esperan.length === 0) {
      agregar(...llamadas.map((l) => resultados.get(l.id)!));
      await turno(t + 1);
      return;
    }
    propuestas.value = nuevas;
    pendiente = { turno: t, llamadas, resultados, esperan };
    esperando.value = [...esperan];
  } catch (err) {
    if (gen === generacion) agregar(aviso(`⚠ ${textoError(err)}`));
  } finally {
    if (gen === generacion) ocupado.value = false;
  }
}

/** ✅ "Hacerlo" (true) or "✕ No" (false) on one proposal. */
export async function responder(id: string, si: boolean): Promise<void> {
  const p = pendiente;
  const prop = propuestas.peek().get(id);
  if (!p || !prop || prop.estado !== "pendiente" || !p.esperan.includes(id)) return;
  p.esperan = p.esperan.filter((x) => x !== id);
  esperando.value = [...p.esperan];
  const gen = generacion;
  let mensaje: Mensaje;
  if (si) {
    fijarPropuesta(id, { estado: "haciendo" });
    const e = ejecutores!;
    let r: Hecho;
    try {
      r = await e.ejecutar(prop.llamada.nombre, argsDe(prop.llamada));
    } catch (err) {
      r = { ok: false, error: textoError(err) };
    }
    if (r.ok) {
      let entradaId: number | null = null;
      try {
        const n = await invocar<number>("anotar_ia_registro", {
          usuario: e.usuario(),
          herramienta: prop.llamada.nombre,
          detalle: `${prop.descripcion} → ${r.texto}`,
          deshacer: r.deshacer === undefined ? "" : JSON.stringify(r.deshacer),
        });
        if (r.deshacer !== undefined && typeof n === "number") entradaId = n;
      } catch (err) {
        anotarFallo("Registro de la IA", err);
      }
      fijarPropuesta(id, { estado: "hecha", resultado: r.texto, entradaId });
      mensaje = resultado(id, { hecho: true, resultado: r.texto });
    } else {
      fijarPropuesta(id, { estado: "error", resultado: r.error });
      mensaje = resultado(id, { hecho: false, error: r.error });
    }
    await esperar(ESPERA_TRAS_HACER_MS);
  } else {
    fijarPropuesta(id, { estado: "rechazada" });
    mensaje = resultado(id, { hecho: false, motivo: "El locutor dijo que no." });
  }
  if (gen !== generacion || pendiente !== p) return;
  p.resultados.set(id, mensaje);
  if (p.esperan.length > 0) return;
  pendiente = null;
  agregar(...p.llamadas.map((l) => p.resultados.get(l.id)).filter((m): m is Mensaje => !!m));
  await turno(p.turno + 1);
}

/** "✅ Hacer todo" and "✕ Nada": every waiting proposal in order, 60 ms apart. */
export async function responderTodas(si: boolean): Promise<void> {
  const ids = pendiente ? [...pendiente.esperan] : [];
  for (let i = 0; i < ids.length; i++) {
    if (i > 0) await esperar(ESPERA_ENTRE_RESPUESTAS_MS);
    await responder(ids[i], si);
  }
}

/** "🗑 Nueva": forgets the turn, the messages and the proposals, and stores the empty conversation. */
export function nueva(): void {
  if (ocupado.peek()) return;
  generacion++;
  pendiente = null;
  esperando.value = [];
  mensajes.value = [];
  propuestas.value = new Map();
  guardar();
}

/** A log entry undone elsewhere shows on its cards. */
export function marcarDeshecha(entradaId: number): void {
  const m = new Map(propuestas.peek());
  let cambio = false;
  for (const [k, p] of m)
    if (p.entradaId === entradaId && !p.resultado.endsWith(" · ↩ deshecho")) {
      m.set(k, { ...p, resultado: `${p.resultado} · ↩ deshecho` });
      cambio = true;
    }
  if (cambio) propuestas.value = m;
}

/** For the tests: back to an empty conversation without storing anything. */
export function olvidarConversacion(): void {
  generacion++;
  pendiente = null;
  esperando.value = [];
  mensajes.value = [];
  propuestas.value = new Map();
  ocupado.value = false;
  gasto.value = null;
}

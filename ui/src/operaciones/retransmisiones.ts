// Relays of other stations on air: the stations and schedules the operator saved, the windows
// they give today, the once-a-second check that enters and leaves them, the reaction to a lost
// signal, and the level meter of the settings. The engine does the capture and the fades; the
// page decides when a relay starts and ends. While a relay phase is active the automatic engine
// gives way.
import { signal } from "@preact/signals";
import { alTomarAireAMano, faseRelevo, fundidoCanciones, modoAlAire, nombreRelevo } from "../estado/al_aire.ts";
import { registrarEmision } from "./arranques.ts";
import { anotarFallo, mostrarAviso } from "../estado/aviso.ts";
import { biblioteca } from "../estado/biblioteca.ts";
import { fundidoEntre, puntoDeMezcla } from "../estado/cancion.ts";
import { alCambiar } from "../estado/cambios.ts";
import { soyControlador } from "../estado/control.ts";
import { guardarDocumentoApp } from "../estado/documentos.ts";
import { avisoBloqueo } from "../estado/funciones.ts";
import { motor, reanudarTrasRelevo } from "./motor_auto.ts";
import { escuchar, invocar, textoError } from "../puente/puente.ts";
import { manual, marcarDetenido, reanudarManualTrasRelevo } from "./reproductor.ts";
import { pulso, reloj } from "../base/reloj.ts";
import { prendida, razon } from "../estado/sesion.ts";
import { dos, fechaLocal } from "../base/tiempo.ts";

export type TipoConexion = "internet" | "tarjeta" | "sistema";

export interface Conexion {
  id: string;
  nombre: string;
  tipo: TipoConexion;
  url: string;
  dispositivo: string;
  volumen: number;
  intro: string;
  outro: string;
}

export interface Horario {
  inicio: string;
  fin: string;
}

export type Frecuencia = "una" | "diario" | "semanal" | "mensual" | "anual";

export interface ProgramaRelevo {
  id: string;
  nombre: string;
  conexionId: string;
  activo: boolean;
  frecuencia: Frecuencia;
  fecha: string;
  dias: number[];
  diaMes: number;
  horarios: Horario[];
  arranque: "auto" | "aviso";
  entrada: "corte" | "esperar";
  reintentar: boolean;
  fechaDesde: string;
  fechaHasta: string;
}

export interface DocRetransmisiones {
  conexiones: Conexion[];
  programas: ProgramaRelevo[];
  fundido: number;
}

export const RETRANSMISIONES_DEFECTO: DocRetransmisiones = { conexiones: [], programas: [], fundido: 2 };
export const CLAVE_RETRANSMISIONES = "retransmisiones";

export const retransmisiones = signal<DocRetransmisiones>({ ...RETRANSMISIONES_DEFECTO });

const esObjeto = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The stored document laid over the defaults; lists that are not lists become empty. */
export function leerRetransmisiones(v: unknown): DocRetransmisiones {
  const o = esObjeto(v) ? v : {};
  const conexiones = Array.isArray(o.conexiones) ? (o.conexiones.filter(esObjeto) as unknown as Conexion[]) : [];
  const programas = Array.isArray(o.programas)
    ? o.programas.filter(esObjeto).map((p) => ({ ...p, horarios: Array.isArray(p.horarios) ? p.horarios : [], dias: Array.isArray(p.dias) ? p.dias : [] }) as unknown as ProgramaRelevo)
    : [];
  const fundido = typeof o.fundido === "number" && Number.isFinite(o.fundido) ? o.fundido : RETRANSMISIONES_DEFECTO.fundido;
  return { conexiones, programas, fundido };
}

// This page's own saves: a reading that overlaps one may predate it and would undo the change on
// screen, so it is not taken (the save's own announcement brings a fresh reading).
let guardando = 0;
let marcaGuardados = 0;

export async function cargarRetransmisiones(): Promise<DocRetransmisiones> {
  const marca = marcaGuardados;
  const libre = guardando === 0;
  const v = await invocar<string | null>("obtener_config_app", { clave: CLAVE_RETRANSMISIONES });
  if (!libre || guardando > 0 || marca !== marcaGuardados) return retransmisiones.peek();
  let o: unknown = null;
  if (typeof v === "string")
    try {
      o = JSON.parse(v);
    } catch (e) {
      anotarFallo("Documento de ajustes ilegible", e);
    }
  return (retransmisiones.value = leerRetransmisiones(o));
}

/** Saves the whole document and takes it as this page's copy; a failure is thrown. */
export async function guardarDocRetransmisiones(doc: DocRetransmisiones): Promise<void> {
  retransmisiones.value = leerRetransmisiones(doc);
  guardando++;
  marcaGuardados++;
  try {
    await guardarDocumentoApp(CLAVE_RETRANSMISIONES, doc);
  } finally {
    guardando--;
    marcaGuardados++;
  }
}

/** Every change saves the whole document; the page keeps the change either way. */
export async function guardarRetransmisiones(doc: DocRetransmisiones): Promise<boolean> {
  try {
    await guardarDocRetransmisiones(doc);
    return true;
  } catch (e) {
    mostrarAviso(`⚠ No se pudo guardar: ${textoError(e)}`);
    return false;
  }
}

// ---- Windows ----

export interface VentanaRelevo {
  programa: ProgramaRelevo;
  conexion: Conexion;
  inicio: number; // ms
  fin: number; // ms
  clave: string;
}

const HH_MM = /^(\d{1,2}):(\d{2})$/;
const ultimoDiaDelMes = (a: number, m: number) => new Date(a, m + 1, 0).getDate();

/** Whether a schedule runs on the day of `d` (a local date). */
export function aplicaEnFecha(p: ProgramaRelevo, d: Date): boolean {
  const fecha = fechaLocal(d.getTime());
  if (p.fechaDesde && fecha < p.fechaDesde) return false;
  if (p.fechaHasta && fecha > p.fechaHasta) return false;
  switch (p.frecuencia) {
    case "una":
      return p.fecha === fecha;
    case "diario":
      return true;
    case "semanal":
      return p.dias.length === 0 || p.dias.includes(d.getDay());
    case "mensual": {
      const ultimo = ultimoDiaDelMes(d.getFullYear(), d.getMonth());
      return d.getDate() === Math.min(ultimo, Math.max(1, Math.floor(Number(p.diaMes) || 1)));
    }
    case "anual":
      return typeof p.fecha === "string" && p.fecha.slice(5) === fecha.slice(5);
    default:
      return false;
  }
}

/** The windows of the active schedules on the day of `dia` (any moment of it), by start. */
export function ventanasDelDia(doc: DocRetransmisiones, dia: Date): VentanaRelevo[] {
  const r: VentanaRelevo[] = [];
  const [a, m, d] = [dia.getFullYear(), dia.getMonth(), dia.getDate()];
  const fecha = fechaLocal(new Date(a, m, d, 12).getTime());
  for (const p of doc.programas) {
    if (!p.activo || !aplicaEnFecha(p, new Date(a, m, d, 12))) continue;
    const conexion = doc.conexiones.find((c) => c.id === p.conexionId);
    if (!conexion) continue;
    for (const h of p.horarios) {
      const i = HH_MM.exec(h?.inicio ?? "");
      const f = HH_MM.exec(h?.fin ?? "");
      if (!i || !f) continue;
      const inicio = new Date(a, m, d, Number(i[1]), Number(i[2]), 0).getTime();
      let fin = new Date(a, m, d, Number(f[1]), Number(f[2]), 0).getTime();
      if (fin <= inicio) fin = new Date(a, m, d + 1, Number(f[1]), Number(f[2]), 0).getTime();
      r.push({ programa: p, conexion, inicio, fin, clave: `${p.id}|${fecha}|${h.inicio}` });
    }
  }
  return r.sort((x, y) => x.inicio - y.inicio);
}

/** The windows current at `ahora`: yesterday's that run past midnight, and today's. */
export function ventanasAhora(doc: DocRetransmisiones, ahora: number): VentanaRelevo[] {
  const d = new Date(ahora);
  const ayer = new Date(d.getFullYear(), d.getMonth(), d.getDate() - 1, 12);
  return [...ventanasDelDia(doc, ayer), ...ventanasDelDia(doc, d)].filter((v) => v.inicio <= ahora && ahora < v.fin);
}

/** A schedule's next window (or the current one) within 400 days. */
export function proximaVentana(doc: DocRetransmisiones, programa: ProgramaRelevo, ahora: number): VentanaRelevo | null {
  const solo = { ...doc, programas: [programa] };
  const d = new Date(ahora);
  for (let k = -1; k <= 400; k++) {
    const v = ventanasDelDia(solo, new Date(d.getFullYear(), d.getMonth(), d.getDate() + k, 12)).find((x) => x.fin > ahora);
    if (v) return v;
  }
  return null;
}

export const horaMinuto = (ms: number) => {
  const d = new Date(ms);
  return `${dos(d.getHours())}:${dos(d.getMinutes())}`;
};

// ---- Run state ----

export interface RelevoAlAire {
  conexionId: string;
  nombre: string;
  desde: number;
  hasta: number | null;
  clave: string | null;
  reintentar: boolean;
  descripcion: string;
  sesion: number | null;
}

export interface EstadoRelevo {
  alAire: RelevoAlAire | null;
  entrando: { nombre: string; clave: string | null } | null;
  nivel: number;
  aviso: VentanaRelevo | null;
  enEspera: VentanaRelevo | null;
}

const INICIAL: EstadoRelevo = { alAire: null, entrando: null, nivel: 0, aviso: null, enEspera: null };
export const relevo = signal<EstadoRelevo>({ ...INICIAL });
const cambiar = (c: Partial<EstadoRelevo>) => (relevo.value = { ...relevo.peek(), ...c });

/** Keys started or declined for today, retry times by key, keys that went on air: for the page's life. */
export const iniciadas = new Set<string>();
export const reintentos = new Map<string, number>();
export const cortadas = new Set<string>();
/** Raised with every change of the sets above, so the lists redraw. */
export const versionRelevo = signal(0);
const tocar = () => versionRelevo.value++;

export const ESPERA_REINTENTO = 30000;
const ahora = () => reloj().ahora();

/** The fade in seconds: at least 0.3, 2 when the setting is missing. */
export function fundidoRelevo(doc: DocRetransmisiones = retransmisiones.peek()): number {
  const f = typeof doc.fundido === "number" && Number.isFinite(doc.fundido) ? doc.fundido : 2;
  return Math.max(0.3, f);
}

/** Seconds from now to the mix point of what plays; null when nothing plays. */
export function segundosHastaMezcla(): number | null {
  const t = ahora();
  const s = motor.peek();
  if (modoAlAire.peek() === "automatico") {
    if (!s.pista || s.inicioPista === null) return null;
    return s.pista.salida - (t - s.inicioPista) / 1000;
  }
  const mm = manual.peek();
  if (mm.estado !== "Reproduciendo" || mm.indiceActual === null || mm.inicioManual === null) return null;
  const c = biblioteca.peek().lista[mm.indiceActual];
  if (!c) return null;
  return puntoDeMezcla(c, c.duracion ?? 0, fundidoEntre(c, null, fundidoCanciones.peek())) - (t - mm.inicioManual) / 1000;
}

const margenMezcla = () => Math.max(1, fundidoCanciones.peek());

/** The once-a-second check. */
export function ticRetransmisiones(): void {
  const t = ahora();
  const s = relevo.peek();
  if (faseRelevo.peek() === "al_aire" && s.alAire?.hasta != null && t >= s.alAire.hasta) {
    void salirRelevo(true, `🛰 Terminó la retransmisión de ${s.alAire.nombre}. Volvió la programación.`);
    return;
  }
  if (!prendida("retransmision")) {
    if (s.aviso) cambiar({ aviso: null });
    return;
  }
  if (s.enEspera) {
    const v = s.enEspera;
    if (v.fin - t < 60000) cambiar({ enEspera: null });
    else {
      const falta = segundosHastaMezcla();
      if (falta === null || falta <= margenMezcla()) void entrarRelevo(v.conexion, v, true);
    }
    return;
  }
  if (s.aviso && t >= s.aviso.fin) cambiar({ aviso: null });
  if (faseRelevo.peek() !== "") return;
  for (const v of ventanasAhora(retransmisiones.peek(), t)) {
    if (v.fin - t < 60000) continue;
    const r = reintentos.get(v.clave);
    if (r !== undefined) {
      if (t < r) continue;
      reintentos.delete(v.clave);
      tocar();
      void entrarRelevo(v.conexion, v, false);
      return;
    }
    if (iniciadas.has(v.clave)) continue;
    if (v.programa.arranque === "aviso") {
      if (relevo.peek().aviso?.clave !== v.clave) cambiar({ aviso: v });
      return;
    }
    iniciadas.add(v.clave);
    tocar();
    const falta = segundosHastaMezcla();
    if (v.programa.entrada === "esperar" && falta !== null && falta > margenMezcla()) cambiar({ enEspera: v });
    else void entrarRelevo(v.conexion, v, true);
    return;
  }
}

/** "Hoy no" on the notice: the window is not offered again today. */
export function declinarAviso(): void {
  const a = relevo.peek().aviso;
  if (!a) return;
  iniciadas.add(a.clave);
  tocar();
  cambiar({ aviso: null });
}

export function cancelarEspera(): void {
  const v = relevo.peek().enEspera;
  if (v) {
    iniciadas.add(v.clave);
    tocar();
  }
  cambiar({ enEspera: null });
}

interface RespuestaRelevo {
  descripcion?: unknown;
  sesion?: unknown;
  mensaje?: unknown;
}

let generacion = 0;
const esperar = (ms: number) => new Promise<void>((r) => (ms > 0 ? reloj().despues(ms, r) : r()));

/** How an entry ended, with the notice it showed. */
export interface Entrada {
  alAire: boolean;
  texto: string;
}
const CORTADA: Entrada = { alAire: false, texto: "Se cortó antes de entrar." };
const noEntra = (texto: string): Entrada => (mostrarAviso(texto), { alAire: false, texto });

/** Puts a station on air, with or without its entry audio; `ventana` for a scheduled relay. */
export async function entrarRelevo(conexion: Conexion, ventana: VentanaRelevo | null, conEntrada: boolean): Promise<Entrada> {
  if (faseRelevo.peek() !== "") return { alAire: false, texto: `Ya se está retransmitiendo ${nombreRelevo.peek()}.` };
  if (!prendida("retransmision")) return noEntra(avisoBloqueo("retransmision", razon("retransmision")));
  const url = (conexion.url ?? "").trim();
  if (conexion.tipo === "internet" && !url) {
    return noEntra(`⚠ "${conexion.nombre}" no tiene el link del streaming.`);
  }
  const gen = ++generacion;
  faseRelevo.value = "entrando";
  nombreRelevo.value = conexion.nombre;
  if (ventana) iniciadas.add(ventana.clave);
  tocar();
  void pararMedidor(true);
  cambiar({ aviso: null, enEspera: null, entrando: { nombre: conexion.nombre, clave: ventana?.clave ?? null } });
  const f = fundidoRelevo();
  const dispositivo = conexion.dispositivo ? conexion.dispositivo : null;
  const volumen = typeof conexion.volumen === "number" ? conexion.volumen : 1;
  let introSono = false;
  try {
    let a = 0;
    if (conEntrada && conexion.intro) {
      try {
        a = Number(await invocar("duracion_archivo", { ruta: conexion.intro })) || 0;
      } catch (e) {
        mostrarAviso(`⚠ ${textoError(e)}`);
      }
    }
    let r: RespuestaRelevo | null;
    if (a > 0) {
      await invocar("cruzar_a_cancion", { ruta: conexion.intro, duracion: f, ganancia: 1, inicio: 0 });
      introSono = true;
      // Cut meanwhile (a song put on air by hand took the air): the player is that song's now.
      if (gen !== generacion) return CORTADA;
      marcarDetenido();
      const t0 = ahora();
      r = await invocar<RespuestaRelevo>("iniciar_retransmision", { tipo: conexion.tipo, url, dispositivo, volumen: 0, fundirMusica: null });
      await esperar(a * 1000 - 400 - (ahora() - t0));
      if (gen !== generacion || faseRelevo.peek() !== "entrando") return CORTADA;
      for (let k = 1; k <= 6; k++) {
        if (k > 1) await esperar(80);
        if (gen !== generacion || faseRelevo.peek() !== "entrando") return CORTADA;
        await invocar("volumen_retransmision_entrada", { volumen: (volumen * k) / 6 });
      }
    } else {
      r = await invocar<RespuestaRelevo>("iniciar_retransmision", { tipo: conexion.tipo, url, dispositivo, volumen, fundirMusica: f });
    }
    // Cut while connecting: the stop already went to the engine, and the later wish wins there;
    // what cut it (a song put on air by hand) holds the player.
    if (gen !== generacion || faseRelevo.peek() !== "entrando") return CORTADA;
    if (a <= 0) marcarDetenido();
    const descripcion = typeof r?.descripcion === "string" ? r.descripcion : "";
    const sesion = typeof r?.sesion === "number" ? r.sesion : null;
    faseRelevo.value = "al_aire";
    if (ventana) {
      reintentos.delete(ventana.clave);
      cortadas.add(ventana.clave);
    }
    tocar();
    cambiar({
      alAire: {
        conexionId: conexion.id,
        nombre: conexion.nombre,
        desde: ahora(),
        hasta: ventana?.fin ?? null,
        clave: ventana?.clave ?? null,
        reintentar: !!ventana?.programa.reintentar,
        descripcion,
        sesion,
      },
      nivel: 0,
    });
    empezarSondeo();
    const mensaje = typeof r?.mensaje === "string" && r.mensaje ? ` · ${r.mensaje}` : "";
    const texto = `🛰 En vivo desde ${conexion.nombre}${mensaje}`;
    mostrarAviso(texto);
    registrarEmision({
      titulo: `🛰 Retransmisión: ${conexion.nombre}`,
      artista: descripcion,
      categoria: "Retransmisión",
      tipo: "manual",
      origen: modoAlAire.peek() === "automatico" ? "automatico" : "manual",
      cancion_id: null,
      duracion: null,
    });
    return { alAire: true, texto };
  } catch (e) {
    if (gen !== generacion) return CORTADA;
    faseRelevo.value = "";
    nombreRelevo.value = "";
    invocar("detener_retransmision", { fundido: 0.2 }).catch(() => {});
    const reintenta = !!ventana?.programa.reintentar;
    if (ventana && reintenta) reintentos.set(ventana.clave, ahora() + ESPERA_REINTENTO);
    tocar();
    if (introSono) reanudarMusica();
    return noEntra(`⚠ No se pudo entrar a ${conexion.nombre}: ${textoError(e)}${reintenta ? " · Se vuelve a intentar en 30 segundos." : ""}`);
  } finally {
    if (gen === generacion) cambiar({ entrando: null });
  }
}

function reanudarMusica(): void {
  if (modoAlAire.peek() === "automatico") reanudarTrasRelevo();
  else reanudarManualTrasRelevo();
}

/** Ends the relay: with its exit audio or not, a notice, and the music back unless `reanudar` is false. */
export async function salirRelevo(conSalida: boolean, texto: string | null, reanudar = true): Promise<void> {
  const fase = faseRelevo.peek();
  if (fase === "" || fase === "saliendo") return;
  const gen = ++generacion;
  faseRelevo.value = "saliendo";
  const f = fundidoRelevo();
  const conexionId = relevo.peek().alAire?.conexionId ?? null;
  pararSondeo();
  invocar("detener_retransmision", { fundido: f }).catch((e) => anotarFallo("Detener la retransmisión", e));
  cambiar({ alAire: null, entrando: null, nivel: 0 });
  if (texto) mostrarAviso(texto);
  const conexion = retransmisiones.peek().conexiones.find((c) => c.id === conexionId);
  if (conSalida && reanudar && conexion?.outro) {
    try {
      const d = Number(await invocar("duracion_archivo", { ruta: conexion.outro })) || 0;
      if (d > 0 && gen === generacion) {
        await invocar("cruzar_a_cancion", { ruta: conexion.outro, duracion: f, ganancia: 1, inicio: 0 });
        await esperar((d - Math.min(fundidoCanciones.peek(), d / 2)) * 1000);
      }
    } catch (e) {
      mostrarAviso(`⚠ Audio de salida: ${textoError(e)}`);
    }
    // Something put on air by hand over the exit audio took the air: nothing comes back over it.
    if (gen !== generacion) return;
  }
  faseRelevo.value = "";
  nombreRelevo.value = "";
  tocar();
  if (reanudar) reanudarMusica();
}

/** The relay on air lost its signal: the music comes back at once, with a retry when allowed. */
export function senalCaida(mensaje: string, sesion: unknown): void {
  const a = relevo.peek().alAire;
  if (!a || faseRelevo.peek() !== "al_aire" || a.sesion !== sesion) return;
  const reintenta = a.clave !== null && a.reintentar && a.hasta !== null && ahora() < a.hasta;
  if (reintenta) reintentos.set(a.clave!, ahora() + ESPERA_REINTENTO);
  tocar();
  // The engine's reason may end its own sentence; inside the brackets it does not.
  const motivo = mensaje.trim().replace(/\.+$/, "");
  void salirRelevo(false, `⚠ Se cayó la señal de ${a.nombre} (${motivo}). Volvió la programación.${reintenta ? " Se vuelve a intentar en 30 segundos." : ""}`);
}

// While on air the engine's status gives the level; three silent polls in a row mean a lost signal.
let pararSondeoActual: (() => void) | null = null;
let silenciosas = 0;
function empezarSondeo(): void {
  pararSondeo();
  silenciosas = 0;
  pararSondeoActual = reloj().cada(1000, () => {
    invocar<{ activo?: unknown; nivel?: unknown; sesion?: unknown }>("estado_retransmision").then(
      (e) => {
        const a = relevo.peek().alAire;
        if (!a || faseRelevo.peek() !== "al_aire") return;
        if (typeof e?.nivel === "number") cambiar({ nivel: e.nivel });
        silenciosas = e?.activo === false ? silenciosas + 1 : 0;
        if (silenciosas >= 3) senalCaida("la señal se detuvo", a.sesion);
      },
      (e) => anotarFallo("Estado de la retransmisión", e),
    );
  });
}
function pararSondeo(): void {
  pararSondeoActual?.();
  pararSondeoActual = null;
}

// ---- Operator actions ----

export const TEXTO_CORTE_PARAR = "⏹ Se cortó la retransmisión.";

/** "⏹ Cortar 🛰" and "⏹ Volver a la música": exit audio (once on air), music back. */
export function volverALaMusica(): Promise<void> {
  const nombre = relevo.peek().alAire?.nombre ?? relevo.peek().entrando?.nombre ?? nombreRelevo.peek();
  return salirRelevo(faseRelevo.peek() === "al_aire", `🎵 Volvió la programación (se cortó ${nombre}).`);
}

/** "✂ Cortar ya": no exit audio. */
export function cortarYa(): Promise<void> {
  return salirRelevo(false, "🎵 Volvió la programación (sin audio de salida).");
}

// ---- Station test and live meter ----

export const medidor = signal<{ conexionId: string; texto: string; nivel: number; midiendo: boolean } | null>(null);
let pararPoll: (() => void) | null = null;
let pararTope: (() => void) | null = null;

export async function medirEnVivo(c: Conexion): Promise<void> {
  await pararMedidor();
  medidor.value = { conexionId: c.id, texto: "⏳ Conectando…", nivel: 0, midiendo: false };
  try {
    const d = await invocar("iniciar_medidor", { tipo: c.tipo, url: (c.url ?? "").trim(), dispositivo: c.dispositivo || null });
    if (medidor.peek()?.conexionId !== c.id) return;
    medidor.value = { conexionId: c.id, texto: `🎚 ${typeof d === "string" ? d : ""}`, nivel: 0, midiendo: true };
  } catch (e) {
    if (medidor.peek()?.conexionId === c.id) medidor.value = { conexionId: c.id, texto: `⚠ ${textoError(e)}`, nivel: 0, midiendo: false };
    return;
  }
  pararPoll = reloj().cada(150, () => {
    invocar("nivel_medidor").then(
      (n) => {
        const m = medidor.peek();
        if (!m?.midiendo) return;
        medidor.value = { ...m, nivel: Math.max(typeof n === "number" ? n : 0, m.nivel * 0.7) };
      },
      () => {},
    );
  });
  pararTope = reloj().despues(120000, () => void pararMedidor());
}

/** Stops the meter; `siempre` tells the engine even when this page did not start one. */
export async function pararMedidor(siempre = false): Promise<void> {
  const habia = siempre || medidor.peek() !== null;
  pararPoll?.();
  pararTope?.();
  pararPoll = pararTope = null;
  medidor.value = null;
  if (habia) await invocar("detener_medidor").catch(() => {});
}

export const prueba = signal<{ conexionId: string; texto: string; bueno: boolean } | null>(null);

export async function probarConexion(c: Conexion): Promise<void> {
  prueba.value = { conexionId: c.id, texto: "⏳ Conectando y escuchando 3 segundos…", bueno: false };
  try {
    const r = await invocar<{ mensaje?: unknown; descripcion?: unknown; nivel?: unknown }>("probar_retransmision", {
      tipo: c.tipo,
      url: (c.url ?? "").trim(),
      dispositivo: c.dispositivo || null,
    });
    const d = typeof r?.descripcion === "string" && r.descripcion ? ` · ${r.descripcion}` : "";
    prueba.value = { conexionId: c.id, texto: `${String(r?.mensaje ?? "")}${d}`, bueno: typeof r?.nivel === "number" && r.nivel >= 0.01 };
  } catch (e) {
    prueba.value = { conexionId: c.id, texto: `⚠ ${textoError(e)}`, bueno: false };
  }
}

/**
 * Something put on air by hand cuts the relay, as its question says: the relay fades out as that
 * comes in, without its exit audio and without bringing the music back (what was put on air is
 * the music now). An exit audio still sounding gives way the same way, and its music never follows.
 */
export function cederAlAireAMano(): void {
  const fase = faseRelevo.peek();
  if (fase === "entrando" || fase === "al_aire") {
    const nombre = relevo.peek().alAire?.nombre ?? relevo.peek().entrando?.nombre ?? nombreRelevo.peek();
    void salirRelevo(false, `⏹ Se cortó la retransmisión de ${nombre}: suena lo que pusiste al aire.`, false);
  } else if (fase === "saliendo") {
    generacion++;
    faseRelevo.value = "";
    nombreRelevo.value = "";
    tocar();
  }
}

// ---- Start-up ----

/** The Stop button ends a relay without its exit audio and without resuming the music. */
export function cortarPorParar(): void {
  if (faseRelevo.peek() !== "") void salirRelevo(false, TEXTO_CORTE_PARAR, false);
}

/** The relay side of the on-air page: the settings, the lost-signal event and the check. */
export function empezarRetransmisiones(): () => void {
  const cargar = () => cargarRetransmisiones().catch((e) => anotarFallo("Retransmisiones", e));
  void cargar();
  const soltar = [
    // Stations and schedules edited on another page reach the page that runs them.
    alCambiar("ajustes", cargar),
    escuchar("orquil://retransmision", (c) => {
      const e = c as { caido?: unknown; mensaje?: unknown; sesion?: unknown } | null;
      if (e?.caido === true && soyControlador.peek()) senalCaida(String(e.mensaje ?? ""), e.sesion);
    }),
    pulso(1000, () => {
      if (soyControlador.peek()) ticRetransmisiones();
    }),
    alTomarAireAMano(cederAlAireAMano),
  ];
  return () => soltar.forEach((f) => f());
}

/** Forgets the run state (tests, and a page that stops driving the station). */
export function olvidarRelevos(): void {
  generacion++;
  pararSondeo();
  relevo.value = { ...INICIAL };
  iniciadas.clear();
  reintentos.clear();
  cortadas.clear();
  faseRelevo.value = "";
  nombreRelevo.value = "";
  tocar();
}

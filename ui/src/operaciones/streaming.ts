// The page's side of streaming: the stream accounts (the program keeps none), each account's state
// from the program's events, the world button, the title pushes and the listener counts with the
// day's peak. Passwords travel only to the streaming commands; console lines name an account by
// its alias or server, never by the account itself.
import { computed, effect, signal } from "@preact/signals";
import { escribir, leerJson } from "../puente/almacen.ts";
import { anotarFallo, mostrarAviso } from "../estado/aviso.ts";
import { soyControlador } from "../estado/control.ts";
import { capaSobre, guardarConfig } from "../estado/documentos.ts";
import { abrirAjustes } from "../estado/estado.ts";
import { escuchar, invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";

export type TipoServidor = "icecast" | "shoutcast1" | "shoutcast2";

export interface Cuenta {
  id: string;
  alias: string;
  tipo: TipoServidor | string;
  servidor: string;
  puerto: number;
  montaje: string;
  usuario: string;
  clave: string;
  sid: number;
  bitrate: number;
  nombre: string;
  genero: string;
  url: string;
  publico: boolean;
  reconectar: boolean;
  enviarTitulos: boolean;
  conMundo: boolean;
  origen?: string;
  servicioId?: string;
}

export const TIPOS_SERVIDOR: [TipoServidor, string][] = [
  ["icecast", "Icecast 2"],
  ["shoutcast1", "Shoutcast v1"],
  ["shoutcast2", "Shoutcast v2 (DNAS 2)"],
];
export const BITRATES = [64, 96, 128, 160, 192, 256, 320];

const DEFECTOS: Omit<Cuenta, "id"> = {
  alias: "",
  tipo: "icecast",
  servidor: "",
  puerto: 8000,
  montaje: "/stream",
  usuario: "source",
  clave: "",
  sid: 1,
  bitrate: 128,
  nombre: "",
  genero: "Cristiana",
  url: "",
  publico: false,
  reconectar: true,
  enviarTitulos: true,
  conMundo: true,
};

export function cuentaNueva(): Cuenta {
  return { id: "s" + reloj().ahora().toString(36) + Math.floor(Math.random() * 1000), ...DEFECTOS };
}

/** A stored list (or the older single object) laid over the defaults, each with an id. */
export function leerCuentas(texto: string | null | undefined): Cuenta[] {
  if (!texto) return [];
  let v: unknown;
  try {
    v = JSON.parse(texto);
  } catch {
    // The parser's message quotes the text, which holds the passwords: only say that it failed.
    console.warn("[ORQUIL] Streaming: las cuentas guardadas no se pudieron leer");
    return [];
  }
  const lista = Array.isArray(v) ? v : v && typeof v === "object" ? [v] : [];
  return lista
    .filter((o) => o && typeof o === "object" && !Array.isArray(o))
    .map((o: Record<string, unknown>, i) => {
      const c = capaSobre({ id: "", ...DEFECTOS, alias: "", conMundo: true }, o) as Cuenta;
      if (typeof o.id !== "string" || !o.id) c.id = `s-migrada-${i}`;
      if (typeof o.origen === "string") c.origen = o.origen;
      if (o.servicioId !== undefined && o.servicioId !== null) c.servicioId = String(o.servicioId);
      return c;
    });
}

/** An account can connect when its server is not blank and it has a password. */
export const cuentaLista = (c: Cuenta) => c.servidor.trim() !== "" && c.clave !== "";

export const nombreCuenta = (c: Cuenta) => c.alias || c.servidor;

/**
 * What the editor keeps of a typed or pasted server: no web scheme, no "user:password@", nothing
 * from the first "/" on; a port written after the host goes to the port field, since the sender
 * would look the whole "host:port" up as a name.
 */
export function limpiarServidor(t: string): { servidor: string; puerto?: number } {
  const limpio = t
    .trim()
    .replace(/^[a-z][a-z0-9+.-]*:\/\//i, "")
    .replace(/\/.*$/, "")
    .replace(/^[^@]*@/, "");
  // A bare IPv6 address has colons of its own; only "[address]:port" carries a port.
  const m = /^(\[[^\]]*\]|[^:]*):(\d{1,5})$/.exec(limpio);
  const puerto = m ? Number(m[2]) : 0;
  return puerto >= 1 && puerto <= 65535 ? { servidor: m![1], puerto } : { servidor: limpio };
}

export interface Metricas {
  kbps_real: number;
  latencia_ms: number;
  envio_ms: number;
  cola_ms: number;
  cortes_audio: number;
  reconexiones: number;
  sesion_seg: number;
  envio_lento: boolean;
}

export type NombreEstado = "desconectado" | "conectando" | "conectado" | "error";

export interface EstadoCuenta {
  estado: NombreEstado;
  mensaje: string;
  bytes: number;
  metricas: Metricas | null;
  desde: number | null;
}

const DESCONECTADA: EstadoCuenta = { estado: "desconectado", mensaje: "", bytes: 0, metricas: null, desde: null };

export const cuentas = signal<Cuenta[]>([]);
export const estados = signal<Record<string, EstadoCuenta>>({});
export const estadoDe = (id: string): EstadoCuenta => estados.value[id] ?? DESCONECTADA;
/** The account open in the editor of the streaming screen (a copy), or null for the list. */
export const editando = signal<{ cuenta: Cuenta; nueva: boolean } | null>(null);
export const errorGuardar = signal("");

function ponerEstado(id: string, e: Omit<EstadoCuenta, "desde">): void {
  const antes = estados.value[id];
  const desde = e.estado === "conectado" ? (antes?.estado === "conectado" ? antes.desde : reloj().ahora()) : null;
  estados.value = { ...estados.value, [id]: { ...e, desde } };
}

/** The payload of `orquil://estado-streaming`, without its id, becomes that account's state. */
export function recibirEstado(carga: unknown): void {
  const o = carga as Record<string, unknown> | null;
  if (!o || typeof o !== "object" || typeof o.id !== "string") return;
  const estado = ["conectando", "conectado", "error", "desconectado"].includes(String(o.estado)) ? (o.estado as NombreEstado) : "desconectado";
  const m = o.metricas && typeof o.metricas === "object" ? (o.metricas as Metricas) : null;
  ponerEstado(o.id, { estado, mensaje: typeof o.mensaje === "string" ? o.mensaje : "", bytes: Number(o.bytes) || 0, metricas: m });
}

export async function guardarCuentas(lista: Cuenta[]): Promise<boolean> {
  cuentas.value = lista;
  try {
    await guardarConfig("streaming_config", JSON.stringify(lista));
    errorGuardar.value = "";
    return true;
  } catch (e) {
    errorGuardar.value = "Error al guardar: " + textoError(e);
    return false;
  }
}

export function abrirEditor(c: Cuenta, nueva: boolean): void {
  editando.value = { cuenta: { ...c }, nueva };
  abrirAjustes("streaming");
}

export async function conectarCuenta(c: Cuenta): Promise<void> {
  if (!cuentaLista(c)) {
    abrirEditor(c, !cuentas.value.some((x) => x.id === c.id));
    return;
  }
  ponerEstado(c.id, { estado: "conectando", mensaje: "Conectando con " + c.servidor + "...", bytes: 0, metricas: null });
  try {
    await invocar("iniciar_streaming", { id: c.id, config: c, reconectar: c.reconectar });
  } catch (e) {
    ponerEstado(c.id, { estado: "error", mensaje: textoError(e), bytes: 0, metricas: null });
    mostrarAviso("⚠ Streaming " + nombreCuenta(c) + ": " + textoError(e));
  }
}

export async function desconectarCuenta(id: string): Promise<void> {
  const bytes = estadoDe(id).bytes;
  try {
    await invocar("detener_streaming", { id });
  } catch (e) {
    anotarFallo("No se pudo detener el streaming", e);
  }
  ponerEstado(id, { estado: "desconectado", mensaje: "Transmisión detenida", bytes, metricas: null });
}

export async function conectarTodas(): Promise<void> {
  const listas = cuentas.value.filter((c) => c.conMundo && cuentaLista(c));
  if (listas.length === 0) {
    editando.value = null;
    abrirAjustes("streaming");
    mostrarAviso("🌐 Primero agrega y configura tu streaming.");
    return;
  }
  for (const c of listas) {
    const e = estadoDe(c.id).estado;
    if (e !== "conectado" && e !== "conectando") await conectarCuenta(c);
  }
}

export async function desconectarTodas(): Promise<void> {
  for (const c of cuentas.value) if (estadoDe(c.id).estado !== "desconectado") await desconectarCuenta(c.id);
}

export interface Resumen {
  estado: NombreEstado;
  mensaje: string;
  activo: boolean;
}

export function estadoGeneral(lista: Cuenta[], est: Record<string, EstadoCuenta>): Resumen {
  const de = (c: Cuenta) => (est[c.id] ?? DESCONECTADA).estado;
  const hay = (s: NombreEstado) => lista.some((c) => de(c) === s);
  const estado: NombreEstado = hay("conectando") ? "conectando" : hay("error") ? "error" : hay("conectado") ? "conectado" : "desconectado";
  const n = lista.filter((c) => de(c) === "conectado").length;
  const mensaje = lista.length === 0 ? "Sin streaming configurado" : `${n} de ${lista.length} ${lista.length === 1 ? "streaming" : "streamings"} en línea`;
  return { estado, mensaje, activo: hay("conectado") || hay("conectando") || hay("error") };
}

export const resumen = computed(() => estadoGeneral(cuentas.value, estados.value));

/** The streaming line of the start screen's system status, from the same summary as the header's. */
export function textoEstadoStreaming(lista: Cuenta[], est: Record<string, EstadoCuenta>): string {
  const r = estadoGeneral(lista, est);
  if (r.estado === "conectando") return "Conectando...";
  if (r.estado === "error") return "Con error";
  if (r.estado === "desconectado") return "Apagado";
  if (lista.length <= 1) return "OK";
  const n = lista.filter((c) => (est[c.id] ?? DESCONECTADA).estado === "conectado").length;
  return `${n} de ${lista.length} OK`;
}
export const estadoStreamingInicio = computed(() => textoEstadoStreaming(cuentas.value, estados.value));
// Keyed by ids, so a metrics event that changes no account's connection wakes nothing.
const claveConectadas = computed(() =>
  cuentas.value
    .filter((c) => estadoDe(c.id).estado === "conectado")
    .map((c) => c.id)
    .join("\n"),
);
export const conectadas = computed(() => {
  const ids = new Set(claveConectadas.value.split("\n"));
  return cuentas.value.filter((c) => ids.has(c.id));
});

export const ETIQUETA_MUNDO: Record<NombreEstado, string> = { conectado: "EN LÍNEA", conectando: "CONECTANDO", error: "ERROR", desconectado: "STREAMING" };

export function pistaMundo(lista: Cuenta[], r: Resumen): string {
  if (!lista.some(cuentaLista)) return "Streaming sin configurar: clic para configurarlo";
  if (r.estado === "conectado") return r.mensaje + "\nClic para desconectar todos · Doble clic: configuración";
  if (r.estado === "conectando") return "Conectando... (clic para cancelar)";
  if (r.estado === "error") return r.mensaje + "\nClic para detener · Doble clic: configuración";
  return "Streaming desconectado: clic para transmitir · Doble clic: configuración";
}

let clicPendiente: (() => void) | null = null;

export const ESPERA_DOBLE_CLIC = 260;

export function pulsarMundo(): void {
  if (clicPendiente) return;
  clicPendiente = reloj().despues(ESPERA_DOBLE_CLIC, () => {
    clicPendiente = null;
    if (!cuentas.value.some(cuentaLista)) {
      editando.value = null;
      abrirAjustes("streaming");
    } else if (resumen.value.activo) void desconectarTodas();
    else void conectarTodas();
  });
}

export function doblePulsarMundo(): void {
  clicPendiente?.();
  clicPendiente = null;
  editando.value = null;
  abrirAjustes("streaming");
}

// ---- Transmission volume ----

export const volumen = signal(1);

export function volumenEnvio(nivel: number): void {
  volumen.value = nivel;
  invocar("volumen_transmision", { nivel }).catch((e) => anotarFallo("Volumen de la transmisión", e));
  guardarConfig("streaming_volumen", String(nivel)).catch((e) => anotarFallo("Volumen de la transmisión", e));
}

// ---- Health ----

export type Gravedad = "alta" | "media" | "info";
export interface Problema {
  gravedad: Gravedad;
  titulo: string;
  detalle: string;
  consejo: string;
}
export interface Salud {
  puntaje: number;
  nivel: string;
  problemas: Problema[];
}

const vez = (n: number) => (n === 1 ? "vez" : "veces");

export function saludEnvio(e: Pick<EstadoCuenta, "estado" | "mensaje" | "metricas">, b: number): Salud {
  let puntaje = 100;
  const problemas: Problema[] = [];
  if (e.estado === "error") {
    const m = e.mensaje.toLowerCase();
    const tiene = (...ts: string[]) => ts.some((t) => m.includes(t));
    let titulo: string;
    let consejo: string;
    if (tiene("contraseña", "401")) {
      titulo = "El servidor no acepta la contraseña";
      consejo = 'Revisa el usuario y la contraseña de la fuente (source/DJ). Si la cuenta es de Talleres Ondia, dale a "Actualizar datos".';
    } else if (tiene("en uso", "403")) {
      titulo = "Otro programa ya está transmitiendo a ese servidor";
      consejo = "Solo puede haber una fuente a la vez. Apaga el otro programa o espera unos segundos y vuelve a conectar.";
    } else if (tiene("no se encontró el servidor", "no se pudo conectar")) {
      titulo = "No se llega al servidor";
      consejo = "Revisa tu internet y que la dirección y el puerto estén bien escritos. Si todo está bien, el servidor puede estar caído.";
    } else if (tiene("se perdió la conexión")) {
      titulo = "Se cortó la conexión a mitad de la transmisión";
      consejo = 'Suele ser el internet (se fue o se puso muy lento) o el servidor que cortó. ORQUIL reconecta solo si tienes activado "Reconectar solo".';
    } else if (tiene("tarjeta", "audio")) {
      titulo = "Problema con la tarjeta de sonido";
      consejo = "Revisa en Configuración → Micrófono y audio que la salida al aire esté conectada.";
    } else {
      titulo = "Hubo un problema con el streaming";
      consejo = "Mira el historial de abajo para ver cuándo pasó y cuántas veces.";
    }
    problemas.push({ gravedad: "alta", titulo, detalle: e.mensaje, consejo });
    puntaje = 10;
  } else if (e.estado === "conectado" && e.metricas) {
    const m = e.metricas;
    const calentando = m.sesion_seg < 8;
    const r = Math.round;
    if (!calentando && m.kbps_real > 0 && m.kbps_real < 0.75 * b) {
      puntaje -= 45;
      problemas.push({
        gravedad: "alta",
        titulo: "Tu internet no alcanza para esta calidad",
        detalle: `Se están enviando ${r(m.kbps_real)} kbps de los ${b} kbps que hacen falta.`,
        consejo: `Baja la calidad del streaming a ${b > 96 ? 96 : 64} kbps en "Editar", o revisa que nadie más esté usando mucho internet (videos, descargas).`,
      });
    } else if (!calentando && m.envio_lento) {
      puntaje -= 20;
      problemas.push({
        gravedad: "media",
        titulo: "El envío va justo",
        detalle: `Cada pedacito de audio tarda ${r(m.envio_ms)} ms en salir.`,
        consejo: "El internet está al límite. Si se oyen cortes, baja la calidad a 96 kbps.",
      });
    }
    if (m.latencia_ms > 250) {
      puntaje -= 15;
      problemas.push({
        gravedad: "media",
        titulo: "El servidor responde lento",
        detalle: `Tarda ${r(m.latencia_ms)} ms en responder.`,
        consejo: "Puede ser tu internet o que el servidor está lejos. Por cable suele ir mejor que por Wi-Fi.",
      });
    } else if (m.latencia_ms > 120) {
      puntaje -= 5;
      problemas.push({ gravedad: "info", titulo: "Respuesta del servidor aceptable", detalle: `${r(m.latencia_ms)} ms.`, consejo: "Funciona bien; por cable sería más estable." });
    }
    if (m.cortes_audio > 0) {
      const n = m.cortes_audio;
      puntaje -= Math.min(30, 6 * n);
      problemas.push({
        gravedad: n > 3 ? "alta" : "media",
        titulo: "El audio llegó cortado desde la tarjeta de sonido",
        detalle: `${n} ${vez(n)} en esta conexión.`,
        consejo: "Cierra programas pesados y revisa que la tarjeta de sonido no se esté desconectando (cable USB, ahorro de energía de Windows).",
      });
    }
    if (m.reconexiones > 0) {
      const n = m.reconexiones;
      puntaje -= Math.min(25, 8 * n);
      problemas.push({
        gravedad: "media",
        titulo: "La transmisión se ha reconectado",
        detalle: `${n} ${vez(n)} desde que la prendiste.`,
        consejo: "Mira en el historial a qué hora se cayó. Si pasa seguido, revisa el internet o avísale a tu proveedor de streaming.",
      });
    }
  }
  puntaje = Math.min(100, Math.max(0, puntaje));
  const nivel =
    e.estado === "desconectado"
      ? "Sin transmitir"
      : e.estado === "conectando"
        ? "Conectando"
        : puntaje >= 85
          ? "Excelente"
          : puntaje >= 65
            ? "Buena"
            : puntaje >= 40
              ? "Regular"
              : "Mala";
  return { puntaje, nivel, problemas };
}

// ---- Listeners ----

export interface Conteo {
  oyentes: number | null;
  pico: number | null;
  error?: string;
  hora: number;
}

export const conteos = signal<Record<string, Conteo>>({});
const metodos = new Map<string, string | null>();

/** The sum over the connected accounts whose last answer has a number; null when none has. */
export const oyentesAhora = computed<number | null>(() => {
  let suma: number | null = null;
  for (const c of conectadas.value) {
    const n = conteos.value[c.id]?.oyentes;
    if (typeof n === "number") suma = (suma ?? 0) + n;
  }
  return suma;
});

export const CLAVE_PICO = "orquil_pico_oyentes";
export interface Pico {
  dia: string;
  valor: number;
}
export const pico = signal<Pico | null>(null);

export function diaLocal(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export function cargarPico(): void {
  const v = leerJson("local", CLAVE_PICO) as Partial<Pico> | undefined;
  if (v && typeof v === "object" && typeof v.valor === "number" && Number.isFinite(v.valor) && typeof v.dia === "string") pico.value = { dia: v.dia, valor: v.valor };
}

export function anotarOyentes(n: number): void {
  const hoy = diaLocal(reloj().ahora());
  const p = pico.value;
  let nuevo: Pico | null = null;
  if (!p || p.dia !== hoy) nuevo = { dia: hoy, valor: n };
  else if (n > p.valor) nuevo = { dia: hoy, valor: n };
  if (!nuevo) return;
  pico.value = nuevo;
  escribir("local", CLAVE_PICO, JSON.stringify(nuevo));
}

export const picoDeHoy = computed(() => {
  const p = pico.value;
  return p && p.dia === diaLocal(reloj().ahora()) ? p.valor : 0;
});

let generacion = 0;

async function consultarOyentes(c: Cuenta, gen: number): Promise<void> {
  const metodo = metodos.has(c.id) ? metodos.get(c.id)! : c.origen === "kadu" ? "azuracast" : null;
  let conteo: Conteo;
  try {
    const r = await invocar<{ oyentes?: unknown; pico?: unknown; metodo?: unknown }>("obtener_oyentes", { config: c, metodo });
    if (gen !== generacion) return;
    if (typeof r?.metodo === "string") metodos.set(c.id, r.metodo);
    conteo = { oyentes: typeof r?.oyentes === "number" ? r.oyentes : null, pico: typeof r?.pico === "number" ? r.pico : null, hora: reloj().ahora() };
  } catch (e) {
    if (gen !== generacion) return;
    conteo = { oyentes: null, pico: null, error: textoError(e), hora: reloj().ahora() };
  }
  conteos.value = { ...conteos.value, [c.id]: conteo };
}

/** Polls the connected accounts at once and every 20 s; a new call drops the old polling. */
export function sondearOyentes(lista: Cuenta[]): () => void {
  const gen = ++generacion;
  if (lista.length === 0) return () => {};
  const ronda = () => lista.forEach((c) => void consultarOyentes(c, gen));
  ronda();
  const parar = reloj().cada(20000, ronda);
  return () => {
    parar();
    if (gen === generacion) generacion++;
  };
}

// ---- Title pushes ----

let ultimoTitulo = "";
let ultimasConectadas = "";

/** Sends the title to every connected account with titles on, when the text or the set changes. */
export function empujarTitulo(titulo: string, lista: Cuenta[]): void {
  const claveSet = lista.map((c) => c.id).join("\n");
  if (titulo === ultimoTitulo && claveSet === ultimasConectadas) return;
  ultimoTitulo = titulo;
  ultimasConectadas = claveSet;
  if (!titulo) return;
  for (const c of lista)
    if (c.enviarTitulos)
      invocar("actualizar_titulo_streaming", { config: c, titulo }).catch((e) => console.warn(`No se pudo mandar el título a ${nombreCuenta(c)}:`, textoError(e)));
}

export function olvidarStreaming(): void {
  ultimoTitulo = "";
  ultimasConectadas = "";
  generacion++;
  metodos.clear();
  conteos.value = {};
  clicPendiente?.();
  clicPendiente = null;
}

// ---- Page load ----

export async function cargarStreaming(): Promise<void> {
  const [doc, vol] = await Promise.all([
    invocar<string | null>("obtener_config_app", { clave: "streaming_config" }).catch((e) => {
      anotarFallo("Streaming", e);
      return null;
    }),
    invocar<string | null>("obtener_config_app", { clave: "streaming_volumen" }).catch(() => null),
  ]);
  cuentas.value = leerCuentas(typeof doc === "string" ? doc : null);
  const n = typeof vol === "string" && vol.trim() !== "" ? Number(vol) : NaN;
  if (Number.isFinite(n) && n >= 0 && n <= 2) {
    volumen.value = n;
    invocar("volumen_transmision", { nivel: n }).catch((e) => anotarFallo("Volumen de la transmisión", e));
  }
}

/**
 * Loads the accounts, follows the program's events and, on the controlling page only, pushes
 * titles and polls listeners. `titulo` gives the text of what is on air.
 */
export function empezarStreaming(titulo: () => string): () => void {
  const soltar: (() => void)[] = [];
  cargarPico();
  void cargarStreaming();
  soltar.push(escuchar("orquil://estado-streaming", recibirEstado));
  soltar.push(
    effect(() => {
      const lista = conectadas.value;
      const t = titulo();
      if (!soyControlador.value) {
        ultimoTitulo = "";
        ultimasConectadas = "";
        return;
      }
      empujarTitulo(t, lista);
    }),
  );
  soltar.push(
    effect(() => {
      const lista = conectadas.value;
      void cuentas.value;
      if (!soyControlador.value) return;
      return sondearOyentes(lista);
    }),
  );
  soltar.push(
    effect(() => {
      const n = oyentesAhora.value;
      if (n !== null) anotarOyentes(n);
    }),
  );
  soltar.push(olvidarStreaming);
  return () => soltar.forEach((f) => f());
}

// The maker's stream-account panel: sign in, list the ready-made streams and turn one into an
// account. The session token is kept in `kadu_sesion` (sealed by the program) and sent only to
// the panel commands; the password typed to sign in is never stored.
import { signal } from "@preact/signals";
import { anotarFallo, mostrarAviso } from "../estado/aviso.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { cuentaNueva, cuentas, guardarCuentas, type Cuenta } from "./streaming.ts";
import { guardarConfig } from "../estado/documentos.ts";

export const PANEL_POR_DEFECTO = "https://clientes.talleresondia.com";
export const COMPRA_POR_DEFECTO = "https://talleresondia.com/streaming";

export interface SesionPanel {
  panel: string;
  email: string;
  token: string;
  cliente: string;
}

export interface Servicio {
  id: string;
  nombre: string;
  plan?: string;
  estado?: string;
  cuenta_creada?: boolean;
}

export const sesionPanel = signal<SesionPanel | null>(null);
export const servicios = signal<Servicio[] | null>(null);
export const ocupadoPanel = signal(false);
export const errorPanel = signal("");
export const compraUrl = signal(COMPRA_POR_DEFECTO);

export const servicioActivo = (s: Servicio) => s.estado === undefined || s.estado === null || String(s.estado).toLowerCase() === "activo";

async function guardarSesion(s: SesionPanel | null): Promise<void> {
  sesionPanel.value = s;
  await guardarConfig("kadu_sesion", JSON.stringify(s)).catch((e) => anotarFallo("Sesión del panel", e));
}

export async function cargarSesionPanel(): Promise<void> {
  let t: string | null = null;
  try {
    const v = await invocar<string | null>("obtener_config_app", { clave: "kadu_sesion" });
    t = typeof v === "string" ? v : null;
  } catch (e) {
    anotarFallo("Sesión del panel", e);
    return;
  }
  let o: Record<string, unknown> | null = null;
  try {
    o = t ? JSON.parse(t) : null;
  } catch {
    // The parser's message would quote the token.
    console.warn("[ORQUIL] Sesión del panel: no se pudo leer");
  }
  if (o && typeof o === "object" && typeof o.token === "string" && o.token)
    sesionPanel.value = { panel: String(o.panel ?? PANEL_POR_DEFECTO), email: String(o.email ?? ""), token: o.token, cliente: String(o.cliente ?? "") };
}

async function conPanel<T>(fn: () => Promise<T>): Promise<T | undefined> {
  ocupadoPanel.value = true;
  errorPanel.value = "";
  try {
    return await fn();
  } catch (e) {
    const t = textoError(e);
    errorPanel.value = "⚠ " + t;
    if (t.includes("sesión venció")) sesionPanel.value = null;
    return undefined;
  } finally {
    ocupadoPanel.value = false;
  }
}

export async function entrarPanel(panel: string, email: string, clave: string): Promise<boolean> {
  const correo = email.trim();
  if (!correo || !clave) {
    errorPanel.value = "⚠ Escribe tu correo y tu contraseña de Talleres Ondia.";
    return false;
  }
  const ok = await conPanel(async () => {
    const r = await invocar<{ token?: unknown; cliente?: { nombre?: unknown } }>("kadu_iniciar_sesion", { panel, email: correo, clave });
    if (!r || typeof r.token !== "string" || !r.token) throw new Error("El panel no devolvió la sesión");
    const nombre = typeof r.cliente?.nombre === "string" && r.cliente.nombre ? r.cliente.nombre : correo;
    await guardarSesion({ panel, email: correo, token: r.token, cliente: nombre });
    return true;
  });
  if (ok) await listarPanel();
  return ok === true;
}

export async function listarPanel(): Promise<void> {
  const s = sesionPanel.value;
  if (!s) return;
  await conPanel(async () => {
    const r = await invocar<{ streamings?: unknown; comprar_url?: unknown }>("kadu_listar_streamings", { panel: s.panel, token: s.token });
    const lista = Array.isArray(r?.streamings) ? (r.streamings as Record<string, unknown>[]) : [];
    servicios.value = lista.map((x) => ({ ...x, id: String(x.id ?? ""), nombre: String(x.nombre ?? "") }) as Servicio);
    if (typeof r?.comprar_url === "string" && r.comprar_url) compraUrl.value = r.comprar_url;
  });
}

const numero = (v: unknown, defecto: number) => {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? n : defecto;
};

/** The account a panel connection gives, over the existing account of that service when there is one. */
export function cuentaDeServicio(con: Record<string, unknown>, servicio: Servicio, previa: Cuenta | undefined): Cuenta {
  const base = previa ?? cuentaNueva();
  const texto = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    ...base,
    tipo: con.tipo === "shoutcast1" || con.tipo === "shoutcast2" ? con.tipo : "icecast",
    servidor: texto(con.servidor),
    puerto: numero(con.puerto, 8000),
    montaje: texto(con.montaje) || "/",
    usuario: texto(con.usuario),
    clave: texto(con.clave),
    sid: numero(con.sid, 1),
    bitrate: numero(con.bitrate, 128),
    nombre: texto(con.nombre_radio) || texto(con.nombre) || servicio.nombre,
    alias: previa?.alias || servicio.nombre,
    origen: "kadu",
    servicioId: servicio.id,
  };
}

export async function conectarServicio(servicio: Servicio): Promise<void> {
  const s = sesionPanel.value;
  if (!s) return;
  await conPanel(async () => {
    const r = await invocar<{ conexion?: Record<string, unknown> }>("kadu_conectar_streaming", { panel: s.panel, token: s.token, servicioId: servicio.id });
    const con = r?.conexion;
    if (!con || typeof con !== "object" || !con.servidor || !con.clave) throw new Error("El panel no mandó los datos de conexión completos");
    const previa = cuentas.value.find((c) => c.origen === "kadu" && c.servicioId === servicio.id);
    const nueva = cuentaDeServicio(con, servicio, previa);
    const lista = previa ? cuentas.value.map((c) => (c === previa ? nueva : c)) : [...cuentas.value, nueva];
    await guardarCuentas(lista);
    mostrarAviso(`✅ "${servicio.nombre}" ${previa ? "actualizado" : "conectado a ORQUIL"}. Ya lo puedes poner en línea con el mundito 🌐`);
  });
}

export async function salirPanel(): Promise<void> {
  const s = sesionPanel.value;
  if (s) await invocar("kadu_cerrar_sesion", { panel: s.panel, token: s.token }).catch(() => {});
  servicios.value = null;
  await guardarSesion(null);
}

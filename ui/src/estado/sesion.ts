// The operator on duty, the user list and the rights that follow from them.
import { computed, signal } from "@preact/signals";
import { leer, escribir } from "../puente/almacen.ts";
import { anotarFallo } from "./aviso.ts";
import { ARREGLOS } from "./diseno.ts";
import { bienvenidaIa, botoneraEnPisadores, documentoFunciones, fijarBloques, fijarPanelDerecho, tieneClave } from "./estado.ts";
import { razonApagada, mostrada, ausente, type ContextoFunciones } from "./funciones.ts";
import { invocar, textoError } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";

export interface Usuario {
  id: number;
  nombre: string;
  rol: string;
  funciones_apagadas: string[];
  puede_config: boolean;
  panel_arreglo: string;
  activo: boolean;
  creado_ms: number;
  ultimo_ms: number | null;
}

export interface RespuestaUsuarios {
  usuarios: Usuario[];
  codigo_recuperacion: string | null;
}

export const CLAVE_TURNO = "orquil_turno";

export const usuarios = signal<Usuario[]>([]);
export const usuariosCargados = signal(false);
/** Set while the list cannot be read: the page blocks instead of acting as if there were no users. */
export const errorUsuarios = signal<string | null>(null);
export const operador = signal<Usuario | null>(null);
/** A recovery code just issued, shown once and never stored. */
export const codigoRecuperacion = signal<string | null>(null);

export const esAdmin = computed(() => !operador.value || operador.value.rol === "admin");
export const puedeConfig = computed(() => !operador.value || operador.value.rol === "admin" || operador.value.puede_config);
export const hayUsuariosActivos = computed(() => usuarios.value.some((u) => u.activo));
export const mostrarEntrada = computed(
  () => usuariosCargados.value && errorUsuarios.value === null && hayUsuariosActivos.value && !operador.value,
);

export const contextoFunciones = computed<ContextoFunciones>(() => ({
  iaBienvenida: bienvenidaIa.value,
  operador: operador.value,
  tieneClave: tieneClave.value,
  documento: documentoFunciones.value,
}));

export const razon = (id: string) => razonApagada(id, contextoFunciones.value);
export const prendida = (id: string) => razon(id) === "";
export const seMuestra = (id: string) => mostrada(id, contextoFunciones.value);
export const estaAusente = (id: string) => ausente(id, contextoFunciones.value);

export function ponerDeTurno(u: Usuario | null): void {
  operador.value = u;
  escribir("sesion", CLAVE_TURNO, u ? String(u.id) : null);
}

/** Replaces the list; the operator's record follows its fresh copy. */
export function reemplazarUsuarios(lista: Usuario[]): void {
  usuarios.value = lista;
  const op = operador.value;
  if (op) {
    const fresco = lista.find((u) => u.id === op.id);
    if (fresco) operador.value = fresco;
  }
}

let reintento: (() => void) | null = null;
export const ESPERA_REINTENTO_USUARIOS = 3000;

export async function cargarUsuarios(): Promise<void> {
  reintento?.();
  reintento = null;
  try {
    const lista = await invocar<Usuario[]>("obtener_usuarios");
    if (!Array.isArray(lista)) throw new Error("Respuesta no válida del programa");
    usuarios.value = lista;
    const guardado = leer("sesion", CLAVE_TURNO);
    const id = operador.value?.id ?? (guardado !== null && /^\d+$/.test(guardado) ? Number(guardado) : null);
    const u = id === null ? undefined : lista.find((x) => x.id === id && x.activo);
    ponerDeTurno(u ?? null);
    errorUsuarios.value = null;
  } catch (e) {
    errorUsuarios.value = textoError(e);
    reintento = reloj().despues(ESPERA_REINTENTO_USUARIOS, () => void cargarUsuarios());
  } finally {
    usuariosCargados.value = true;
  }
}

export function pararReintentoUsuarios(): void {
  reintento?.();
  reintento = null;
}

export function aplicarArreglo(id: string): void {
  const a = ARREGLOS.find((x) => x.id === id);
  if (!a) return;
  fijarBloques({ orden: [...a.orden], ocultos: [...a.ocultos] });
  fijarPanelDerecho(a.arriba);
  if (a.botoneraPisadores) botoneraEnPisadores.value = true;
}

export const tieneClaveIa = () => tieneClave.value;

export const actorId = () => operador.value?.id ?? null;

/** Audits a page action once users exist; a failure only reaches the console. */
export function anotarEnRegistro(accion: string, detalle: string): void {
  if (usuarios.value.length === 0) return;
  invocar("anotar_en_registro", { usuarioId: actorId(), accion, detalle }).catch((e) => anotarFallo("Registro de usuarios", e));
}

/** "Cambiar de turno": the operator leaves; the sign-in overlay shows again over Inicio. */
export function cambiarDeTurno(irAInicio: () => void): void {
  const op = operador.value;
  if (op) invocar("salir_usuario", { id: op.id }).catch((e) => anotarFallo("Salir de turno", e));
  ponerDeTurno(null);
  irAInicio();
}

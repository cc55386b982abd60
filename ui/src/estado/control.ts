// One page drives the station: this page's lease of the controller role. Only the controller
// runs the automation; the others show the same state and can take over explicitly. The station's
// mode and the day of this run's daily log load are the program's, read with the lease: a page
// that takes control goes on in them.
import { computed, signal } from "@preact/signals";
import { anotarFallo, avisarError } from "./aviso.ts";
import { alCambiarAcceso, escuchar, invocar, transporteActual } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";

export type ModoEmisora = "manual" | "automatico";

interface EstadoControl {
  paginaId: string | null;
  etiqueta: string | null;
  /** The station's mode in this run of the program; a new run starts in Manual. */
  modo?: ModoEmisora;
  /** The date of this run's last daily log load ("Modo 24/7"), or null. */
  cargaDiaria?: string | null;
}

function idNuevo(): string {
  const b = new Uint8Array(16);
  globalThis.crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

export const miPagina = idNuevo();
export const controlador = signal<EstadoControl>({ paginaId: null, etiqueta: null });
/**
 * The program refuses this page's requests (it was restarted with a new access token): the page
 * drives nothing and says so until its access comes back.
 */
export const accesoRechazado = signal(false);
/** False until the program has said so: a page never drives the station on a guess. */
export const soyControlador = computed(() => controlador.value.paginaId === miPagina && !accesoRechazado.value);

const etiqueta = () => (transporteActual().esVentana ? "la ventana de ORQUIL" : "un navegador");

// Changes of mode this page sent: an answer to a request sent before the last one may still carry
// the mode before it, and is not taken for the station's.
let modosEnviados = 0;

function leer(v: unknown, enviados = modosEnviados): void {
  const o = v as Partial<EstadoControl> | null;
  if (!o || typeof o !== "object") return;
  const vigente = enviados === modosEnviados;
  controlador.value = {
    paginaId: typeof o.paginaId === "string" ? o.paginaId : null,
    etiqueta: typeof o.etiqueta === "string" ? o.etiqueta : null,
    modo: vigente && (o.modo === "automatico" || o.modo === "manual") ? o.modo : controlador.peek().modo,
    cargaDiaria: typeof o.cargaDiaria === "string" ? o.cargaDiaria : vigente ? null : controlador.peek().cargaDiaria,
  };
}

/** Tells the program the station's mode, as this page (the controller) just set it. */
export function anunciarModo(modo: ModoEmisora): void {
  if (!soyControlador.peek() || controlador.peek().modo === modo) return;
  modosEnviados++;
  controlador.value = { ...controlador.peek(), modo };
  const enviados = modosEnviados;
  invocar("fijar_modo_emisora", { paginaId: miPagina, modo }).then(
    (v) => leer(v, enviados),
    (e) => anotarFallo("Modo de la emisora", e),
  );
}

/** Tells the program that this run's daily log load of `fecha` was made. */
export function anunciarCargaDiaria(fecha: string): void {
  if (!soyControlador.peek()) return;
  controlador.value = { ...controlador.peek(), cargaDiaria: fecha };
  const enviados = modosEnviados;
  invocar("anotar_carga_diaria", { paginaId: miPagina, fecha }).then(
    (v) => leer(v, enviados),
    (e) => anotarFallo("Carga diaria", e),
  );
}

export async function renovarControl(): Promise<void> {
  try {
    const enviados = modosEnviados;
    leer(await invocar("renovar_control", { paginaId: miPagina, etiqueta: etiqueta() }), enviados);
  } catch (e) {
    anotarFallo("Control de la emisora", e);
  }
}

export async function tomarControl(): Promise<void> {
  try {
    const enviados = modosEnviados;
    leer(await invocar("tomar_control", { paginaId: miPagina, etiqueta: etiqueta() }), enviados);
  } catch (e) {
    avisarError(e, "No se pudo tomar el control");
  }
}

export function empezarControl(): () => void {
  const quitar = escuchar("orquil://controlador", (v) => leer(v));
  const quitarRechazo = alCambiarAcceso((rechazado) => (accesoRechazado.value = rechazado));
  void renovarControl();
  const parar = reloj().cada(5000, () => void renovarControl());
  const soltar = () => void invocar("soltar_control", { paginaId: miPagina }).catch(() => {});
  globalThis.addEventListener?.("pagehide", soltar);
  return () => {
    quitar();
    quitarRechazo();
    parar();
    globalThis.removeEventListener?.("pagehide", soltar);
    soltar();
  };
}

/**
 * The page's only way to reach the program: `invocar(nombre, args)` and `escuchar(evento, fn)`.
 * Nothing else in the page knows which of the three transports is in use.
 *
 * Window (WebKitGTK). The window registers a script message handler with reply named "orquil":
 *   window.webkit.messageHandlers.orquil.postMessage({nombre, args})
 *     → Promise of {ok: true, valor} or {ok: false, error: "texto"}
 *   Names beginning with "shell:" are the shell's own, not the dispatcher's:
 *     "shell:version" {} → "0.10.0"            (both transports)
 *     "shell:abrir_url" {url}                  (http, https, mailto, tel)
 *     "shell:mostrar_en_carpeta" {ruta}
 *     "shell:imprimir" {}
 *     "shell:salir" {}                         (closes the window, which ends the program)
 *     "shell:dialogo_abrir" {titulo?, directorio?, multiple?, filtros?: [{nombre, extensiones}]}
 *         → ruta, [rutas] or null when cancelled
 *     "shell:dialogo_guardar" {titulo?, nombrePorDefecto?, filtros?} → ruta or null
 *   Server mode answers the window-only ones with an error text.
 *   Events: the window calls, on its own thread, the global
 *     window.__orquil_evento(nombre, carga)
 *   with the event name ("orquil://…") and its JSON payload as a value. Dropped files arrive the
 *   same way as "orquil://arrastre" with {tipo, rutas}.
 *
 * Server mode (a browser). POST /api/cmd/<nombre> with the JSON arguments and the start-up token
 * cookie (set by /?t=TOKEN); answer {ok, valor} or {ok, error}. Events: Server-Sent Events from
 * GET /api/events, "event: <nombre>" and "data: <json>".
 *
 * Tests install a scripted transport with `usarTransporte`.
 */

export type Respuesta = { ok: true; valor: unknown } | { ok: false; error: string };

export interface Transporte {
  enviar(nombre: string, args: Record<string, unknown>): Promise<Respuesta>;
  // Starts delivering one event name; returns the way to stop.
  suscribir(evento: string, entregar: (carga: unknown) => void): () => void;
  // Calls `fn` whenever events may have been missed (the event stream came back after a gap);
  // returns the way to stop. A transport that never loses events never calls it.
  alPerderEventos?(fn: () => void): () => void;
  // Calls `fn(true)` when the program refuses this page's requests (it runs with another access
  // token, or this page's origin is not its own) and `fn(false)` when they are taken again.
  alCambiarAcceso?(fn: (rechazado: boolean) => void): () => void;
  // True when "shell:" names reach a real window.
  readonly esVentana: boolean;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, { postMessage(m: unknown): Promise<unknown> } | undefined> };
    __orquil_evento?: (nombre: string, carga: unknown) => void;
  }
}

// A reply that is not the agreed shape still becomes one clear error, never a silent success.
export function leerRespuesta(r: unknown): Respuesta {
  if (r && typeof r === "object" && "ok" in r) {
    const o = r as { ok: unknown; valor?: unknown; error?: unknown };
    if (o.ok === true) return { ok: true, valor: o.valor ?? null };
    if (o.ok === false) return { ok: false, error: typeof o.error === "string" ? o.error : String(o.error) };
  }
  if (typeof r === "string") {
    try {
      return leerRespuesta(JSON.parse(r));
    } catch {
      /* falls through */
    }
  }
  return { ok: false, error: "Respuesta no válida del programa" };
}

function textoDe(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}

// Several parts of the page may listen to one event name; the transport is asked once per name.
class Oyentes {
  private porEvento = new Map<string, Set<(c: unknown) => void>>();
  entregar(evento: string, carga: unknown): void {
    const fns = this.porEvento.get(evento);
    if (!fns) return;
    for (const fn of [...fns]) {
      try {
        fn(carga);
      } catch (e) {
        console.error(`[ORQUIL] Error al atender ${evento}:`, e);
      }
    }
  }
  agregar(evento: string, fn: (c: unknown) => void): { primero: boolean; quitar: () => boolean } {
    let fns = this.porEvento.get(evento);
    const primero = !fns;
    if (!fns) this.porEvento.set(evento, (fns = new Set()));
    fns.add(fn);
    return {
      primero,
      quitar: () => {
        fns!.delete(fn);
        if (fns!.size === 0 && this.porEvento.get(evento) === fns) {
          this.porEvento.delete(evento);
          return true;
        }
        return false;
      },
    };
  }
}

export class TransporteVentana implements Transporte {
  readonly esVentana = true;
  private oyentes = new Oyentes();
  constructor(private manejador: { postMessage(m: unknown): Promise<unknown> }) {
    window.__orquil_evento = (nombre, carga) => this.oyentes.entregar(nombre, carga);
  }
  async enviar(nombre: string, args: Record<string, unknown>): Promise<Respuesta> {
    try {
      return leerRespuesta(await this.manejador.postMessage({ nombre, args }));
    } catch (e) {
      return { ok: false, error: textoDe(e) };
    }
  }
  suscribir(evento: string, entregar: (carga: unknown) => void): () => void {
    const { quitar } = this.oyentes.agregar(evento, entregar);
    return () => void quitar();
  }
}

// How long a command waits for the event stream to open at the page's start.
export const ESPERA_FLUJO_MS = 5000;

export class TransporteHttp implements Transporte {
  readonly esVentana = false;
  private fuente: EventSource | null = null;
  private oyentes = new Oyentes();
  private puentes = new Map<string, (e: MessageEvent) => void>();
  private perdidas = new Set<() => void>();
  // Resolved once the stream has opened (the program subscribes it before it answers it).
  private abierta: Promise<void> | null = null;
  private yaAbrio = false;
  // A command went out before the stream opened, so its answer may predate events now lost.
  private adelantada = false;
  private acceso = new Set<(rechazado: boolean) => void>();
  private rechazado = false;

  private fijarRechazo(rechazado: boolean): void {
    if (rechazado === this.rechazado) return;
    this.rechazado = rechazado;
    for (const fn of [...this.acceso]) fn(rechazado);
    // The stream the program closed on a refusal is opened again once requests are taken.
    if (!rechazado && this.fuente?.readyState === EventSource.CLOSED) {
      this.fuente = null;
      for (const [evento, fn] of this.puentes) this.abrir().addEventListener(evento, fn as EventListener);
    }
  }

  async enviar(nombre: string, args: Record<string, unknown>): Promise<Respuesta> {
    // What a command reads is then followed by every later change's event: a read never falls
    // between a change and the subscription that would announce it. Once the wait has run out,
    // commands no longer wait (the copies are read again when the stream opens).
    if (!this.yaAbrio && !this.adelantada) await this.esperarFlujo();
    let res: Response;
    try {
      res = await fetch(`/api/cmd/${encodeURIComponent(nombre)}`, {
        method: "POST",
        credentials: "same-origin",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
    } catch {
      // The browser's own reason is in English and says no more than this.
      return { ok: false, error: "No se pudo hablar con ORQUIL (el programa no contesta)" };
    }
    // 403: the program answers, but not to this page (restarted with another token).
    this.fijarRechazo(res.status === 403);
    const texto = await res.text().catch(() => "");
    try {
      return leerRespuesta(JSON.parse(texto));
    } catch {
      return { ok: false, error: `Respuesta no válida del programa (HTTP ${res.status})` };
    }
  }

  suscribir(evento: string, entregar: (carga: unknown) => void): () => void {
    const { primero, quitar } = this.oyentes.agregar(evento, entregar);
    if (primero) {
      const fn = (e: MessageEvent) => {
        let carga: unknown = null;
        try {
          carga = JSON.parse(e.data);
        } catch {
          carga = e.data;
        }
        this.oyentes.entregar(evento, carga);
      };
      this.puentes.set(evento, fn);
      this.abrir().addEventListener(evento, fn as EventListener);
    }
    return () => {
      if (quitar()) {
        const fn = this.puentes.get(evento);
        this.puentes.delete(evento);
        if (fn && this.fuente) this.fuente.removeEventListener(evento, fn as EventListener);
      }
    };
  }

  alPerderEventos(fn: () => void): () => void {
    this.perdidas.add(fn);
    return () => void this.perdidas.delete(fn);
  }

  alCambiarAcceso(fn: (rechazado: boolean) => void): () => void {
    this.acceso.add(fn);
    if (this.rechazado) fn(true);
    return () => void this.acceso.delete(fn);
  }

  private async esperarFlujo(): Promise<void> {
    this.abrir();
    let plazo: ReturnType<typeof setTimeout> | undefined;
    const vencido = new Promise<void>((ok) => (plazo = setTimeout(ok, ESPERA_FLUJO_MS)));
    await Promise.race([this.abierta, vencido]);
    clearTimeout(plazo);
    if (!this.yaAbrio) this.adelantada = true;
  }

  private abrir(): EventSource {
    if (this.fuente) return this.fuente;
    // EventSource reconnects by itself after the program restarts or the network blinks; what
    // happened meanwhile was never sent, so whoever keeps a copy reads it again.
    const fuente = new EventSource("/api/events", { withCredentials: true });
    this.fuente = fuente;
    // A stream the program refuses is closed for good by the browser: whether it was a refusal is
    // asked at once with a small command, so the page says so without waiting for its next one.
    fuente.addEventListener("error", () => {
      if (fuente.readyState === EventSource.CLOSED && this.fuente === fuente) void this.enviar("estado_control", {});
    });
    this.abierta = new Promise<void>((ok) =>
      fuente.addEventListener("open", () => {
        const perdio = this.yaAbrio || this.adelantada;
        this.yaAbrio = true;
        this.adelantada = false;
        ok();
        if (perdio)
          for (const fn of [...this.perdidas]) {
            try {
              fn();
            } catch (e) {
              console.error("[ORQUIL] Error al recuperar eventos perdidos:", e);
            }
          }
      }),
    );
    return fuente;
  }
}

let transporte: Transporte | null = null;

export function transporteActual(): Transporte {
  if (!transporte) {
    const manejador = typeof window !== "undefined" ? window.webkit?.messageHandlers?.orquil : undefined;
    transporte = manejador ? new TransporteVentana(manejador) : new TransporteHttp();
  }
  return transporte;
}

export function usarTransporte(t: Transporte | null): void {
  transporte = t;
}

/** Calls a command: resolves with its JSON answer, or rejects with an Error holding its one text. */
export async function invocar<T = unknown>(nombre: string, args: Record<string, unknown> = {}): Promise<T> {
  const r = await transporteActual().enviar(nombre, args);
  if (!r.ok) throw new Error(r.error);
  return r.valor as T;
}

/** Calls `fn` whenever the program starts or stops refusing this page's requests. */
export function alCambiarAcceso(fn: (rechazado: boolean) => void): () => void {
  return transporteActual().alCambiarAcceso?.(fn) ?? (() => {});
}

/** Calls `fn` whenever program events may have been missed; the returned function stops it. */
export function alPerderEventos(fn: () => void): () => void {
  return transporteActual().alPerderEventos?.(fn) ?? (() => {});
}

/** Listens to one program event; the returned function stops listening. */
export function escuchar(evento: string, fn: (carga: unknown) => void): () => void {
  return transporteActual().suscribir(evento, fn);
}

/** The text to show for a failed call. */
export function textoError(e: unknown): string {
  return textoDe(e);
}

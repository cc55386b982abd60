// A scripted stand-in for the program, for the page's own tests.
import type { Respuesta, Transporte } from "./puente.ts";

type Manejador = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export class PuenteSimulado implements Transporte {
  readonly esVentana: boolean;
  llamadas: { nombre: string; args: Record<string, unknown> }[] = [];
  private manejadores = new Map<string, Manejador>();
  private oyentes = new Map<string, Set<(c: unknown) => void>>();

  constructor(opciones: { esVentana?: boolean } = {}) {
    this.esVentana = opciones.esVentana ?? false;
  }

  /** The answer of a command: a value, or a function of its arguments (throw to fail). */
  responder(nombre: string, r: unknown): this {
    this.manejadores.set(nombre, typeof r === "function" ? (r as Manejador) : () => r);
    return this;
  }

  fallar(nombre: string, error: string): this {
    this.manejadores.set(nombre, () => {
      throw new Error(error);
    });
    return this;
  }

  llamadasA(nombre: string): Record<string, unknown>[] {
    return this.llamadas.filter((l) => l.nombre === nombre).map((l) => l.args);
  }

  emitir(evento: string, carga: unknown): void {
    for (const fn of [...(this.oyentes.get(evento) ?? [])]) fn(carga);
  }

  escuchando(evento: string): number {
    return this.oyentes.get(evento)?.size ?? 0;
  }

  async enviar(nombre: string, args: Record<string, unknown>): Promise<Respuesta> {
    this.llamadas.push({ nombre, args });
    const m = this.manejadores.get(nombre);
    if (!m) return { ok: false, error: `Command ${nombre} not found` };
    try {
      return { ok: true, valor: (await m(args)) ?? null };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
  }

  suscribir(evento: string, entregar: (carga: unknown) => void): () => void {
    let s = this.oyentes.get(evento);
    if (!s) this.oyentes.set(evento, (s = new Set()));
    s.add(entregar);
    return () => void s!.delete(entregar);
  }
}

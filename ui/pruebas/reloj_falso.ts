// A clock the tests move by hand.
import type { Reloj } from "../src/base/reloj.ts";

export class RelojFalso implements Reloj {
  private t: number;
  private siguienteId = 1;
  private tareas = new Map<number, { cuando: number; cada: number | null; fn: () => void }>();
  constructor(inicio = Date.UTC(2026, 0, 15, 12, 0, 0)) {
    this.t = inicio;
  }
  ahora(): number {
    return this.t;
  }
  despues(ms: number, fn: () => void): () => void {
    const id = this.siguienteId++;
    this.tareas.set(id, { cuando: this.t + ms, cada: null, fn });
    return () => void this.tareas.delete(id);
  }
  cada(ms: number, fn: () => void): () => void {
    const id = this.siguienteId++;
    this.tareas.set(id, { cuando: this.t + ms, cada: ms, fn });
    return () => void this.tareas.delete(id);
  }
  pendientes(): number {
    return this.tareas.size;
  }
  /** Moves time forward, running every timer due on the way in order. */
  avanzar(ms: number): void {
    const fin = this.t + ms;
    for (;;) {
      let proxima: [number, { cuando: number; cada: number | null; fn: () => void }] | null = null;
      for (const e of this.tareas) if (e[1].cuando <= fin && (!proxima || e[1].cuando < proxima[1].cuando)) proxima = e;
      if (!proxima) break;
      const [id, tarea] = proxima;
      this.t = tarea.cuando;
      if (tarea.cada === null) this.tareas.delete(id);
      else tarea.cuando += tarea.cada;
      tarea.fn();
    }
    this.t = fin;
  }
}

/** Lets pending promise callbacks run. */
export const vaciar = async () => {
  for (let i = 0; i < 10; i++) await new Promise<void>((r) => setImmediate(r));
};

// What a test or a listen does where there is no pre-listen output: a test never takes the air by
// surprise. While the station is in Automático or something is on air the operator is asked first;
// a test that took the air from the automation hands it back when it ends: the engine waits while it
// plays and moves on at its next tick.
import { signal } from "@preact/signals";
import { fundidoCanciones, modoAlAire, pruebaEnAire } from "../estado/al_aire.ts";
import { soyControlador } from "../estado/control.ts";
import { enVivo } from "./en_vivo.ts";
import { cederAire, reanudarTrasRelevo, ticAutomatico } from "./motor_auto.ts";
import { reloj } from "../base/reloj.ts";
import { manual, pedidoAlAire, sueltaTerminada, tocarRuta } from "./reproductor.ts";

/** Where the last test went: the pre-listen output or the air. */
export const destinoPrueba = signal<"preescucha" | "aire" | null>(null);

let dejarDeVigilar: (() => void) | null = null;

/** `ruta` on the air as a test, asking first whenever the air is taken; `texto` names it in the question. */
export async function probarAlAire(ruta: string, texto: string, alFallar: (e: unknown) => void): Promise<void> {
  if (modoAlAire.peek() === "automatico" || enVivo.peek().alAire) pedidoAlAire.value = { texto, accion: () => void alAire(ruta).catch(alFallar) };
  else await alAire(ruta);
}

async function alAire(ruta: string): Promise<void> {
  const auto = modoAlAire.peek() === "automatico";
  // What sounds fades out under the test rather than being cut.
  const fundido = enVivo.peek().sonando ? fundidoCanciones.peek() : 0;
  if (auto) pruebaEnAire.value = true;
  try {
    await tocarRuta(ruta, fundido);
  } catch (e) {
    pruebaEnAire.value = false;
    throw e;
  }
  destinoPrueba.value = "aire";
  if (!auto) return;
  cederAire();
  dejarDeVigilar?.();
  const t = reloj().cada(500, () => {
    // In "manual" the test plays on as the operator's own; a page that lost the role drives nothing.
    const sigue = modoAlAire.peek() === "automatico" && soyControlador.peek();
    if (sigue && manual.peek().rutaActual === ruta && !sueltaTerminada()) return;
    t();
    dejarDeVigilar = null;
    // A song put on air by hand over the test took the air already: the engine goes on from it.
    const seguia = pruebaEnAire.peek();
    pruebaEnAire.value = false;
    // The engine takes the air back at once, not a pulse later.
    if (sigue && seguia) {
      reanudarTrasRelevo();
      ticAutomatico();
    }
  });
  dejarDeVigilar = t;
}

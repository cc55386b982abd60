// Música's test player: a file typed by its path. With a pre-listen output that is not the air it
// plays there; otherwise it goes to the air as a test (aire_prueba.ts), asked first when that takes
// the air.
import { nombreArchivo } from "../estado/al_aire.ts";
import { destinoPrueba, probarAlAire } from "./aire_prueba.ts";
import { escucharRuta, hayPreescucha } from "./preescucha.ts";
import { prendida } from "../estado/sesion.ts";

export { destinoPrueba };

/** Starts a test; `alFallar` shows a failure, also one of a start the operator confirmed later. */
export async function tocarPrueba(ruta: string, alFallar: (e: unknown) => void): Promise<void> {
  if (prendida("preescucha") && (await hayPreescucha())) {
    await escucharRuta(ruta, nombreArchivo(ruta));
    destinoPrueba.value = "preescucha";
    return;
  }
  await probarAlAire(ruta, nombreArchivo(ruta), alFallar);
}

// Pages learn of changes they did not make: the program announces "orquil://cambio" {que} after
// every command that changed the running order, the playlists, the scheduled playlists or the
// library, and the page reloads that copy, at most once a second however many arrive.
import { anotarFallo } from "./aviso.ts";
import { cargarBiblioteca } from "./biblioteca.ts";
import { cargarPauta } from "./pauta.ts";
import { alPerderEventos, escuchar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";

export const ESPACIO_RECARGAS_MS = 1000;

type Recarga = () => Promise<unknown>;
// Several copies may hang on one kind: the settings are read by the relay schedules and by the
// station elements alike.
const recargas = new Map<string, Set<Recarga>>([
  ["pauta", new Set([cargarPauta])],
  ["biblioteca", new Set([cargarBiblioteca])],
]);

/** Screens that keep another copy ("listas", "programadas", "ajustes") say how to reload it. */
export function alCambiar(que: string, recargar: Recarga): () => void {
  let de = recargas.get(que);
  if (!de) recargas.set(que, (de = new Set()));
  const propia = () => recargar();  // one entry per call, even for the same function
  de.add(propia);
  return () => {
    de.delete(propia);
    if (de.size === 0 && recargas.get(que) === de) recargas.delete(que);
  };
}

export function escucharCambios(): () => void {
  const ultima = new Map<string, number>();
  const pendientes = new Map<string, () => void>();
  const recargar = (que: string) => {
    if (!recargas.has(que) || pendientes.has(que)) return;
    const espera = Math.max(0, (ultima.get(que) ?? -Infinity) + ESPACIO_RECARGAS_MS - reloj().ahora());
    pendientes.set(
      que,
      reloj().despues(espera, () => {
        pendientes.delete(que);
        ultima.set(que, reloj().ahora());
        for (const r of [...(recargas.get(que) ?? [])]) r().catch((e) => anotarFallo(`Recarga de ${que}`, e));
      }),
    );
  };
  const quitar = escuchar("orquil://cambio", (c) => {
    const que = c && typeof c === "object" ? (c as { que?: unknown }).que : undefined;
    if (typeof que === "string") recargar(que);
  });
  // Changes announced while the page was not listening: every copy may be behind.
  const quitarPerdidas = alPerderEventos(() => {
    for (const que of [...recargas.keys()]) recargar(que);
  });
  return () => {
    quitar();
    quitarPerdidas();
    for (const p of pendientes.values()) p();
    pendientes.clear();
  };
}

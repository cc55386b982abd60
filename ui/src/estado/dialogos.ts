// The dialogs, menus and overlays one screen opens for another: whether each is open (and with
// what), and the actions that open it. The views draw them; the screens that open them only need
// this module.
import { effect, signal } from "@preact/signals";
import { temaDeContexto } from "./ayuda/buscar.ts";
import { mostrarAviso } from "./aviso.ts";
import type { Cancion } from "./cancion.ts";
import { ayuda, editorAbierto, paginaAjustes, pantalla, pestanaProgramacion, revisionAbierta } from "./estado.ts";
import { avisoBloqueo } from "./funciones.ts";
import { razon } from "./sesion.ts";

// The help guide.
export function abrirAyuda(tema: string): void {
  ayuda.value = { abierta: true, tema };
}

export function abrirAyudaContexto(): void {
  abrirAyuda(
    temaDeContexto({
      pantalla: pantalla.value,
      paginaAjustes: paginaAjustes.value,
      pestanaProgramacion: pestanaProgramacion.value,
      editorAbierto: editorAbierto.value,
      revisionAbierta: revisionAbierta.value,
    }),
  );
}

export const cerrarAyuda = () => (ayuda.value = { abierta: false, tema: ayuda.value.tema });

// The assistant's chat window.
export const asistenteAbierto = signal(false);

// Going to another screen leaves the chat (a running turn goes on and shows when it is opened again).
let lugar = "";
effect(() => {
  const aqui = `${pantalla.value}|${paginaAjustes.value ?? ""}`;
  if (aqui !== lugar) {
    lugar = aqui;
    asistenteAbierto.value = false;
  }
});

export function abrirAsistente(): void {
  asistenteAbierto.value = true;
}

// The "Agregar" dialog.
export type PedidoAgregar = { destino: "pauta" } | { destino: "lista"; listaId: number };
export const pedidoAgregar = signal<PedidoAgregar | null>(null);
export const abrirAgregar = (p: PedidoAgregar) => (pedidoAgregar.value = p);

// The song menu.
export interface PedidoMenu {
  x: number;
  y: number;
  cancion: Cancion;
  /** Opened from a row of the operator's queue: that row's id. */
  filaCola?: number | null;
  /** The song is a library song (on-air start and the Manual pin apply). */
  deBiblioteca?: boolean;
  /** Extra entries of the screen that opened it (the library's editors). */
  extra?: { icono: string; texto: string; accion: () => void }[];
}

export const menuCancion = signal<PedidoMenu | null>(null);

/** Needs the function "cola"; otherwise its lock notice. */
export function abrirMenuCancion(pedido: PedidoMenu): void {
  const r = razon("cola");
  if (r) {
    mostrarAviso(avisoBloqueo("cola", r));
    return;
  }
  menuCancion.value = pedido;
}

/** Which user's own-PIN box is open (only shown for the operator on duty). */
export const cambioPinDe = signal<number | null>(null);
export const abrirCambioPin = (id: number) => (cambioPinDe.value = id);

/** The cartridge board floating over the screen. */
export const botoneraFlotante = signal(false);

/**
 * An open screen that takes dropped files for itself, with the overlay's words for where they go;
 * none: the library's.
 */
export const destinoSoltar = signal<{ alSoltar: (rutas: string[]) => void; texto: string } | null>(null);

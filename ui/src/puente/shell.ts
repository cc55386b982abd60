// What the page asks of its container: the window answers these itself; a browser does its best.
import { signal } from "@preact/signals";
import { invocar, transporteActual } from "./puente.ts";
import { reloj } from "../base/reloj.ts";

export async function versionPrograma(): Promise<string> {
  return String(await invocar("shell:version"));
}

export async function abrirEnNavegador(url: string): Promise<void> {
  if (transporteActual().esVentana) {
    await invocar("shell:abrir_url", { url });
    return;
  }
  const w = window.open(url, "_blank", "noopener,noreferrer");
  // With noopener the browser returns null even on success, so only a thrown error counts.
  void w;
}

export async function salirDelPrograma(): Promise<void> {
  if (transporteActual().esVentana) {
    await invocar("shell:salir");
    return;
  }
  window.close();
}

/** A folder typed in the page when there is no native dialog (the server binds 127.0.0.1). */
export const pedidoRuta = signal<{ titulo: string; responder: (r: string | null) => void } | null>(null);

/** The folder dialog; null when cancelled. */
export async function elegirCarpeta(titulo: string): Promise<string | null> {
  if (transporteActual().esVentana) {
    const r = await invocar<string | null>("shell:dialogo_abrir", { titulo, directorio: true });
    return typeof r === "string" ? r : null;
  }
  return new Promise((responder) => (pedidoRuta.value = { titulo, responder }));
}

export type FiltroArchivo = { nombre: string; extensiones: string[] };

/** Files to open: the window's dialog, or one path typed in the page (the browser runs on this machine). */
export async function elegirArchivos(titulo: string, opciones: { multiple?: boolean; filtros?: FiltroArchivo[] } = {}): Promise<string[]> {
  if (transporteActual().esVentana) {
    const r = await invocar<string | string[] | null>("shell:dialogo_abrir", { titulo, multiple: !!opciones.multiple, filtros: opciones.filtros ?? [] });
    if (typeof r === "string") return [r];
    return Array.isArray(r) ? r.filter((x) => typeof x === "string") : [];
  }
  const ruta = await new Promise<string | null>((responder) => (pedidoRuta.value = { titulo, responder }));
  return ruta ? [ruta] : [];
}

/** The bytes `guardar_texto_en_archivo` writes: the UTF-8 byte order mark, then the text. */
export function bytesDeTexto(texto: string): Uint8Array<ArrayBuffer> {
  const cuerpo = new TextEncoder().encode(texto);
  const todo = new Uint8Array(new ArrayBuffer(cuerpo.length + 3));
  todo.set([0xef, 0xbb, 0xbf], 0);
  todo.set(cuerpo, 3);
  return todo;
}

/**
 * Saves a text file chosen by the operator. In the window: the save dialog, then the program writes
 * it. In a browser: a download with the proposed name and the same bytes. Answers where it went
 * (the path, or the download's name), null when cancelled; a failure is thrown with the program's text.
 */
export async function guardarTextoComo(titulo: string, nombrePorDefecto: string, texto: string, filtros: FiltroArchivo[] = []): Promise<string | null> {
  if (transporteActual().esVentana) {
    const ruta = await invocar<string | null>("shell:dialogo_guardar", { titulo, nombrePorDefecto, filtros });
    if (typeof ruta !== "string" || !ruta) return null;
    await invocar("guardar_texto_en_archivo", { ruta, texto });
    return ruta;
  }
  const url = URL.createObjectURL(new Blob([bytesDeTexto(texto)], { type: "application/octet-stream" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = nombrePorDefecto;
  document.body.appendChild(a);
  a.click();
  a.remove();
  reloj().despues(0, () => URL.revokeObjectURL(url));
  return nombrePorDefecto;
}

/** The print dialog: the window's own, or the browser's. */
export async function imprimirPagina(): Promise<void> {
  if (transporteActual().esVentana) {
    await invocar("shell:imprimir");
    return;
  }
  window.print();
}

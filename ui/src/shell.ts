// What the page asks of its container: the window answers these itself; a browser does its best.
import { signal } from "@preact/signals";
import { invocar, transporteActual } from "./puente.ts";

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

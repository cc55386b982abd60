// What the page asks of its container: the window answers these itself; a browser does its best.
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

// Commands of other subsystems that this build may not have yet: a route answers them with a
// stand-in only while the real program says "Command … not found", and says so on the console.
// Every other command reaches the real program untouched.
import type { Page } from "playwright-core";

export type Fingido = (args: Record<string, unknown>) => unknown;

export async function fingirFaltantes(p: Page, fingidos: Record<string, Fingido>): Promise<Set<string>> {
  const usados = new Set<string>();
  await p.route("**/api/cmd/*", async (route) => {
    const nombre = decodeURIComponent(new URL(route.request().url()).pathname.split("/").pop() ?? "");
    const fingido = fingidos[nombre];
    if (!fingido) return route.continue();
    const real = await route.fetch();
    const cuerpo = await real.text();
    let falta = false;
    try {
      const j = JSON.parse(cuerpo) as { ok?: boolean; error?: string };
      falta = j.ok === false && /^Command \S+ not found$/.test(j.error ?? "");
    } catch {
      /* not JSON: pass it on as it came */
    }
    if (!falta) return route.fulfill({ response: real, body: cuerpo });
    if (!usados.has(nombre)) console.log(`# fingido (el programa no lo tiene todavía): ${nombre}`);
    usados.add(nombre);
    const args = JSON.parse(route.request().postData() || "{}") as Record<string, unknown>;
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, valor: (await fingido(args)) ?? null }) });
  });
  return usados;
}

/**
 * Today's play history as the program keeps it, or, while it has no history yet, what the
 * stand-in of `registrar_historial` received.
 */
export async function historialDeHoy(
  comando: <T>(nombre: string, args?: Record<string, unknown>) => Promise<T>,
  fingido: Record<string, unknown>[],
  zona = "America/Santo_Domingo",
): Promise<Record<string, unknown>[]> {
  const fecha = new Date().toLocaleDateString("en-CA", { timeZone: zona });
  try {
    return await comando<Record<string, unknown>[]>("obtener_historial", { fecha });
  } catch (err) {
    if (/^Command \S+ not found$/.test(String((err as Error).message))) return fingido;
    throw err;
  }
}

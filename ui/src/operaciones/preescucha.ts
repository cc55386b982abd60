// Pre-listening on the second card: the operator hears a song without putting it on air.
import { signal } from "@preact/signals";
import { anotarFallo, avisarError, mostrarAviso } from "../estado/aviso.ts";
import { puntosDeCancion, resolverRuta, type Cancion } from "../estado/cancion.ts";
import { avisoBloqueo } from "../estado/funciones.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { prendida, razon } from "../estado/sesion.ts";
import { preescuchaFueraDelAire, type TarjetasAudio } from "../base/tarjetas.ts";
import { probarAlAire } from "./aire_prueba.ts";
import { configMicrofono } from "./microfono.ts";

export interface Preescucha {
  id: number | null;
  ruta: string;
  titulo: string;
  artista: string;
  duracion: number;
  desde: number;
  inicio: number;
  pausa: number | null;
}

export const preescucha = signal<Preescucha | null>(null);

/**
 * Whether a pre-listen output is there to play on that is not the air. A card chosen but unplugged
 * or renamed counts as none, since the program never sends the pre-listen elsewhere; so does the card
 * on air, one that cannot be told apart from it (two cards of one name stored by that name), and no
 * card chosen where the default card is the air. When the cards cannot be read, a card chosen apart
 * from the air's is taken at its word and the program's own refusal decides.
 */
export async function hayPreescucha(): Promise<boolean> {
  const c = configMicrofono.peek();
  let t: TarjetasAudio;
  try {
    t = await invocar<TarjetasAudio>("listar_tarjetas_audio");
  } catch {
    return c.preescucha !== null && c.preescucha !== c.salida;
  }
  return preescuchaFueraDelAire(t, c.salida, c.preescucha);
}
let pararVigilancia: (() => void) | null = null;

export const posicionEscucha = (p: Preescucha, ahora = reloj().ahora()) => (p.pausa !== null ? p.pausa : p.desde + (ahora - p.inicio) / 1000);

function vigilar(): void {
  pararVigilancia?.();
  // Re-render every 500 ms and forget the song once it has played to its end.
  pararVigilancia = reloj().cada(500, () => {
    const p = preescucha.peek();
    if (!p) return void (pararVigilancia?.(), (pararVigilancia = null));
    if (p.pausa === null && p.duracion > 0 && posicionEscucha(p) >= p.duracion) {
      preescucha.value = null;
      pararVigilancia?.();
      pararVigilancia = null;
    } else preescucha.value = { ...p };
  });
}

export async function escuchar(c: Cancion | undefined, inicio?: number): Promise<void> {
  if (!prendida("preescucha")) return mostrarAviso(avisoBloqueo("preescucha", razon("preescucha")));
  if (!c) return mostrarAviso("⚠ Esa canción ya no está en la biblioteca.");
  const actual = preescucha.peek();
  if (actual && actual.id === c.id && actual.pausa === null && inicio === undefined) return pararEscucha();
  const desde = Math.max(0, inicio ?? puntosDeCancion(c).ini);
  try {
    const r = await resolverRuta(c.ruta);
    // No pre-listen output but the air: as the test player, it goes to the air only when asked.
    if (!(await hayPreescucha())) return await probarAlAire(r.ruta, c.titulo, (e) => avisarError(e, "No se pudo poner al aire"));
    await invocar("preescuchar", { ruta: r.ruta, desde });
    preescucha.value = { id: c.id, ruta: r.ruta, titulo: c.titulo, artista: c.artista, duracion: r.duracion ?? c.duracion ?? 0, desde, inicio: reloj().ahora(), pausa: null };
    vigilar();
  } catch (e) {
    avisarError(e, "No se pudo escuchar");
  }
}

/** A file by its path, outside the library, from its start; a failure is the caller's to show. */
export async function escucharRuta(ruta: string, titulo: string): Promise<void> {
  const r = await resolverRuta(ruta);
  const duracion = r.duracion ?? (Number(await invocar("duracion_archivo", { ruta: r.ruta }).catch(() => 0)) || 0);
  await invocar("preescuchar", { ruta: r.ruta, desde: 0 });
  preescucha.value = { id: null, ruta: r.ruta, titulo, artista: "", duracion, desde: 0, inicio: reloj().ahora(), pausa: null };
  vigilar();
}

export async function pausarEscucha(): Promise<void> {
  const p = preescucha.peek();
  if (!p) return;
  if (p.pausa !== null) {
    try {
      await invocar("preescuchar", { ruta: p.ruta, desde: p.pausa });
      preescucha.value = { ...p, desde: p.pausa, inicio: reloj().ahora(), pausa: null };
      vigilar();
    } catch (e) {
      avisarError(e, "No se pudo escuchar");
    }
    return;
  }
  preescucha.value = { ...p, pausa: posicionEscucha(p) };
  invocar("detener_preescucha").catch((e) => anotarFallo("Pre-escucha", e));
}

export async function buscarEscucha(t: number): Promise<void> {
  const p = preescucha.peek();
  if (!p) return;
  const s = Math.min(Math.max(0, t), Math.max(0, p.duracion - 0.5));
  if (p.pausa !== null) {
    preescucha.value = { ...p, pausa: s };
    return;
  }
  try {
    await invocar("preescuchar", { ruta: p.ruta, desde: s });
    preescucha.value = { ...p, desde: s, inicio: reloj().ahora() };
  } catch (e) {
    avisarError(e, "No se pudo escuchar");
  }
}

export function pararEscucha(): void {
  preescucha.value = null;
  pararVigilancia?.();
  pararVigilancia = null;
  invocar("detener_preescucha").catch((e) => anotarFallo("Pre-escucha", e));
}

/** The event `orquil://preescucha-detenida`: the air took the pre-listen's card, which stopped first. */
export function preescuchaDetenidaPorElAire(carga: unknown): void {
  if (!preescucha.peek()) return;
  preescucha.value = null;
  pararVigilancia?.();
  pararVigilancia = null;
  const tarjeta = carga && typeof carga === "object" ? (carga as { tarjeta?: unknown }).tarjeta : null;
  mostrarAviso(`🎧 La pre-escucha se detuvo: ${typeof tarjeta === "string" && tarjeta ? `«${tarjeta}»` : "su tarjeta"} pasó a ser la tarjeta del aire.`);
}

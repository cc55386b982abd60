// The presenter's microphone: on and off from the bottom bar, the music lowered with a short ramp
// while it is live, and its settings document with the cards. Switching on takes a moment; what
// the operator wants when it completes (`deseado`) decides, so a press released during the start
// switches it off as soon as it came on. What is shown, and what the buttons and the music level
// follow, is the program's own microphone (`microfonoPrograma`): a microphone the program lost (its
// sound server restarted, its card was unplugged) shows off with the reason while it comes back
// by itself, and the music is never left lowered under it.
import { signal } from "@preact/signals";
import { anotarFallo, avisarError } from "../estado/aviso.ts";
import { guardarDocumentoApp, leerDocumentoApp } from "../estado/documentos.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { nombreUnico, tarjetasDe, type TarjetasAudio } from "../base/tarjetas.ts";
import { microfonoPrograma, sinServidorSonido } from "../estado/al_aire.ts";
import { soyControlador } from "../estado/control.ts";
import { leerMicrofonoPrograma, MICROFONO_APAGADO, type MicrofonoPrograma } from "../base/estado_audio.ts";

export const MICROFONO_DEFECTO = {
  preescucha: null as string | null,
  preescuchaVolumen: 1,
  entrada: null as string | null,
  salida: null as string | null,
  ganancia: 1,
  graves: 0,
  medios: 0,
  brillo: 0,
  bajarMusica: true,
  nivelMusica: 0.25,
  modoBoton: "pisado" as "pisado" | "mantener",
};
export type ConfigMicrofono = typeof MICROFONO_DEFECTO;

export const configMicrofono = signal<ConfigMicrofono>({ ...MICROFONO_DEFECTO });
export const mic = signal({ alAire: false, conectando: false, nivel: 0 });
let deseado = false;
// The music level this page last set in the program; null when it does not know (another page may
// have left it lowered).
let musicaPuesta: number | null = 1;
// Raised at every word of the program about its microphone, so an answer that left earlier does not
// overwrite what the program said since.
let dichos = 0;

const ajustes = (c: ConfigMicrofono) => ({ ganancia: c.ganancia, graves: c.graves, medios: c.medios, brillo: c.brillo });

/**
 * Cards stored by their friendly name (settings of before) are rewritten, once, as the unique name
 * of the one card that bears that name; a name two cards share, or no card bears, is left as it is.
 * Only with the sound server there: the null output's list says nothing of the real cards.
 */
export async function unificarTarjetas(t: TarjetasAudio): Promise<void> {
  if (t.sin_servidor === true) return;
  const c = configMicrofono.peek();
  const salidas = tarjetasDe(t, "salida");
  const n = { ...c, salida: nombreUnico(salidas, c.salida), preescucha: nombreUnico(salidas, c.preescucha), entrada: nombreUnico(tarjetasDe(t, "entrada"), c.entrada) };
  if (n.salida === c.salida && n.preescucha === c.preescucha && n.entrada === c.entrada) return;
  configMicrofono.value = n;
  await guardarDocumentoApp("microfono_config", n);
}

/** The cards as the program sees them now: the banner of a missing sound server, and stored names made unique. */
export async function revisarTarjetas(): Promise<void> {
  const t = await invocar<TarjetasAudio>("listar_tarjetas_audio");
  sinServidorSonido.value = t?.sin_servidor === true;
  if (t) await unificarTarjetas(t);
}

/** At page load: the document, then the cards and the voice settings, one after the other. */
export async function cargarMicrofono(): Promise<void> {
  try {
    configMicrofono.value = await leerDocumentoApp("microfono_config", MICROFONO_DEFECTO);
  } catch (e) {
    anotarFallo("Micrófono", e);
  }
  await revisarTarjetas().catch((e) => anotarFallo("Tarjetas de audio", e));
  const c = configMicrofono.peek();
  try {
    await invocar("elegir_salida_audio", { nombre: c.salida });
    await invocar("elegir_tarjeta_preescucha", { nombre: c.preescucha });
    await invocar("volumen_preescucha", { volumen: c.preescuchaVolumen });
    await invocar("ajustar_microfono", ajustes(c));
  } catch (e) {
    anotarFallo("Tarjetas de audio", e);
  }
}

/** Keeps, stores and applies the settings (gain and equaliser are heard at once). */
export async function guardarMic(c: ConfigMicrofono): Promise<void> {
  configMicrofono.value = c;
  await guardarDocumentoApp("microfono_config", c);
  await invocar("ajustar_microfono", ajustes(c));
}

let pararRampa: (() => void) | null = null;
export function rampaMusica(desde: number, hasta: number): void {
  pararRampa?.();
  let k = 0;
  const parar = reloj().cada(50, () => {
    k++;
    invocar("bajar_musica_audio", { nivel: desde + ((hasta - desde) * k) / 8 }).catch(() => {});
    if (k >= 8) {
      parar();
      if (pararRampa === parar) pararRampa = null;
    }
  });
  pararRampa = parar;
}

let pararNivel: (() => void) | null = null;
function medirNivel(si: boolean): void {
  if (si === (pararNivel !== null)) return;
  pararNivel?.();
  pararNivel = null;
  if (si)
    pararNivel = reloj().cada(100, () => {
      invocar<number>("nivel_microfono").then(
        (n) => typeof n === "number" && mic.peek().alAire && (mic.value = { ...mic.peek(), nivel: n }),
        () => {},
      );
    });
}

// The music lowered exactly while the program's microphone is live (and the settings ask for it).
function ajustarMusica(): void {
  const c = configMicrofono.peek();
  const objetivo = microfonoPrograma.peek().vivo && c.bajarMusica ? c.nivelMusica : 1;
  if (musicaPuesta === objetivo) return;
  if (musicaPuesta === null) {
    pararRampa?.();
    pararRampa = null;
    invocar("bajar_musica_audio", { nivel: objetivo }).catch(() => {});
  } else rampaMusica(musicaPuesta, objetivo);
  musicaPuesta = objetivo;
}

/**
 * What the program says its microphone does (event or answer): every page shows it; the controller's
 * microphone button, level and music follow it.
 */
export function fijarMicrofonoPrograma(m: MicrofonoPrograma, conducir = true): void {
  dichos++;
  microfonoPrograma.value = m;
  if (!conducir) return;
  const s = mic.peek();
  mic.value = { ...s, alAire: m.vivo, nivel: m.vivo ? s.nivel : 0 };
  medirNivel(m.vivo);
  ajustarMusica();
}

/** Reads the program's microphone again (page start, events lost). */
export async function leerMicrofono(): Promise<void> {
  const antes = dichos;
  const m = leerMicrofonoPrograma(await invocar("estado_microfono"));
  if (m && dichos === antes) fijarMicrofonoPrograma(m, soyControlador.peek());
}

/** The event `orquil://microfono`. */
export function alCambiarMicrofono(carga: unknown): void {
  const m = leerMicrofonoPrograma(carga);
  if (m) fijarMicrofonoPrograma(m, soyControlador.peek());
}

export async function encenderMic(): Promise<void> {
  deseado = true;
  const s = mic.peek();
  // A microphone the program has live needs nothing; one it lost is switched on again.
  if (microfonoPrograma.peek().vivo || s.conectando) return;
  mic.value = { ...s, conectando: true };
  const c = configMicrofono.peek();
  try {
    await invocar("ajustar_microfono", ajustes(c));
    const antes = dichos;
    await invocar("encender_microfono", { entrada: c.entrada });
    if (!deseado) {
      await invocar("apagar_microfono").catch((e) => anotarFallo("Micrófono", e));
      fijarMicrofonoPrograma(MICROFONO_APAGADO);
      return;
    }
    // On, as the answer says, unless the program has said more since.
    if (dichos === antes) fijarMicrofonoPrograma({ encendido: true, vivo: true, motivo: null });
  } catch (e) {
    avisarError(e, "Micrófono");
    fijarMicrofonoPrograma(MICROFONO_APAGADO);
  } finally {
    mic.value = { ...mic.peek(), conectando: false };
  }
}

export function apagarMic(): void {
  deseado = false;
  const m = microfonoPrograma.peek();
  if (!m.encendido && !m.vivo) return;
  invocar("apagar_microfono").catch((e) => anotarFallo("Micrófono", e));
  fijarMicrofonoPrograma(MICROFONO_APAGADO);
}

/**
 * A page that becomes the controller: nothing is live that this page would show as off, and the
 * music is not left lowered by a microphone another page had on.
 */
export function tomarMicrofono(): void {
  deseado = false;
  invocar("apagar_microfono").catch((e) => anotarFallo("Micrófono", e));
  musicaPuesta = null;
  fijarMicrofonoPrograma(MICROFONO_APAGADO);
}

/** For a page that lost the role: forget without touching the engine. */
export function olvidarMicrofono(): void {
  deseado = false;
  medirNivel(false);
  pararRampa?.();
  pararRampa = null;
  musicaPuesta = 1;
  mic.value = { alAire: false, conectando: false, nivel: 0 };
}

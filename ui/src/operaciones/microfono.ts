// The presenter's microphone: on and off from the bottom bar, the music lowered with a short ramp
// while it is live, and its settings document with the cards. Switching on takes a moment; what
// the operator wants when it completes (`deseado`) decides, so a press released during the start
// switches it off as soon as it came on.
import { signal } from "@preact/signals";
import { anotarFallo, avisarError } from "../estado/aviso.ts";
import { guardarDocumentoApp, leerDocumentoApp } from "../estado/documentos.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { nombreUnico, tarjetasDe, type TarjetasAudio } from "../base/tarjetas.ts";
import { sinServidorSonido } from "../estado/al_aire.ts";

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

export async function encenderMic(): Promise<void> {
  deseado = true;
  const s = mic.peek();
  if (s.alAire || s.conectando) return;
  mic.value = { ...s, conectando: true };
  const c = configMicrofono.peek();
  try {
    await invocar("ajustar_microfono", ajustes(c));
    await invocar("encender_microfono", { entrada: c.entrada });
    if (!deseado) {
      await invocar("apagar_microfono").catch((e) => anotarFallo("Micrófono", e));
      return;
    }
    mic.value = { ...mic.peek(), alAire: true };
    medirNivel(true);
    if (c.bajarMusica) rampaMusica(1, c.nivelMusica);
  } catch (e) {
    avisarError(e, "Micrófono");
  } finally {
    mic.value = { ...mic.peek(), conectando: false };
  }
}

export function apagarMic(): void {
  deseado = false;
  if (!mic.peek().alAire) return;
  invocar("apagar_microfono").catch((e) => anotarFallo("Micrófono", e));
  mic.value = { ...mic.peek(), alAire: false, nivel: 0 };
  medirNivel(false);
  const c = configMicrofono.peek();
  if (c.bajarMusica) rampaMusica(c.nivelMusica, 1);
}

/** For a page that lost the role: forget without touching the engine. */
export function olvidarMicrofono(): void {
  deseado = false;
  medirNivel(false);
  pararRampa?.();
  pararRampa = null;
  mic.value = { alAire: false, conectando: false, nivel: 0 };
}

// Starts the on-air side of the page: one pulse a second (the automatic tick or the manual
// advance, and the snapshot for the other pages), the engine's events, and the hand-over of the
// controller role. Only the controlling page drives the station; the others render its snapshot.
import { effect } from "@preact/signals";
import { alCambiarModo, alDescartarNota, fijarModo, modoAlAire, mostrarNota, nombreArchivo, salidaAudio, silencioDetectado, silencioResuelto, sinServidorSonido } from "../estado/al_aire.ts";
import { leerSalidaAudio } from "../base/estado_audio.ts";
import { preescuchaDetenidaPorElAire } from "./preescucha.ts";
import { falloDeArranque } from "./arranques.ts";
import { anotarFallo, mostrarAviso } from "../estado/aviso.ts";
import { cargarBotonera } from "./botonera.ts";
import { alCambiar } from "../estado/cambios.ts";
import { cargarElementos } from "./elementos.ts";
import { alCambiarMicrofono, cargarMicrofono, leerMicrofono, olvidarMicrofono, revisarTarjetas, tomarMicrofono } from "./microfono.ts";
import { vigilarAvisosCola } from "./mi_cola.ts";
import { aireHeredado, instantaneaLocal, instantaneaRemota, leerInstantanea, segundo } from "./en_vivo.ts";
import { anunciarModo, controlador, miPagina, soyControlador } from "../estado/control.ts";
import { aireDePletinas, falloFueraDeVuelo, heredarAire, motor, olvidarMotor, salirDeAutomatico, ticAutomatico, tomarDeManual, type AireHeredado } from "./motor_auto.ts";
import { historialLeido, refrescarEmisiones } from "../estado/emisiones.ts";
import { pauta } from "../estado/pauta.ts";
import { reloj } from "../base/reloj.ts";
import { fechaLocal } from "../base/tiempo.ts";
import { alPerderEventos, escuchar, invocar } from "../puente/puente.ts";
import { pulso } from "../base/reloj.ts";
import { avanceManual, cederAlMotor, falloManualFueraDeVuelo, olvidarReproductor, reiniciarFallosManual, tocarPendiente } from "./reproductor.ts";
import { prendida } from "../estado/sesion.ts";

const rutaDe = (c: unknown) => (c && typeof c === "object" && typeof (c as { ruta?: unknown }).ruta === "string" ? (c as { ruta: string }).ruta : null);
const mensajeDe = (c: unknown) => (c && typeof c === "object" ? String((c as { mensaje?: unknown }).mensaje ?? "") : "");

let publicado = "";
// While a page that takes the station reads what the last one published, it publishes nothing of its own.
let heredando = false;
function publicar(): void {
  if (heredando) return;
  const texto = JSON.stringify(instantaneaLocal());
  if (texto === publicado) return;
  publicado = texto;
  invocar("publicar_al_aire", { paginaId: miPagina, estado: JSON.parse(texto) }).catch((e) => {
    publicado = "";
    anotarFallo("Estado al aire", e);
  });
}

// Whether the program has a sound server, as its card list says, where its air plays and what its
// microphone does; an answer that cannot be read changes nothing.
function leerServidorSonido(): void {
  invocar<{ sin_servidor?: unknown }>("listar_tarjetas_audio").then(
    (t) => (sinServidorSonido.value = t?.sin_servidor === true),
    () => {},
  );
  invocar("estado_salida_audio").then(
    (v) => (salidaAudio.value = leerSalidaAudio(v) ?? salidaAudio.peek()),
    () => {},
  );
  leerMicrofono().catch(() => {});
}

export function empezarAlAire(): () => void {
  const soltar: (() => void)[] = [];
  leerServidorSonido();
  // What aired is read from the history: now, whenever today's order changes, and every half minute
  // (plays recorded by another page or by hand).
  void refrescarEmisiones();
  let ordenVisto = pauta.peek();
  soltar.push(
    effect(() => {
      if (pauta.value !== ordenVisto) {
        ordenVisto = pauta.value;
        void refrescarEmisiones();
      }
    }),
    reloj().cada(30_000, () => void refrescarEmisiones()),
  );
  void cargarElementos();
  // The spoken time, sweepers and pisadores may be changed on another page; the automation must
  // use them at once, not after a reload.
  soltar.push(alCambiar("ajustes", cargarElementos));
  cargarBotonera().catch((e) => anotarFallo("Botonera", e));
  soltar.push(vigilarAvisosCola());
  let recibidas = 0;

  soltar.push(
    escuchar("orquil://error-cancion", (c) => {
      const ruta = rutaDe(c);
      if (ruta === null || !soyControlador.peek()) return;
      mostrarNota(`No se pudo reproducir "${nombreArchivo(ruta)}" — saltando a la siguiente.`);
      if (falloDeArranque("cancion", ruta)) return;
      if (modoAlAire.peek() === "automatico") falloFueraDeVuelo(ruta);
      else falloManualFueraDeVuelo(ruta);
    }),
    escuchar("orquil://error-cartucho", (c) => {
      const ruta = rutaDe(c);
      if (ruta !== null && soyControlador.peek()) falloDeArranque("cartucho", ruta);
      mostrarAviso(`⚠ No se pudo tocar el audio: ${mensajeDe(c)}`);
    }),
    escuchar("orquil://silencio-detectado", silencioDetectado),
    // The air on the null output for want of a sound server, and back on its card when it comes:
    // the cards are read again then (stored names are matched against the real cards).
    escuchar("orquil://servidor-sonido", (c) => {
      const conectado = !(c && typeof c === "object" && (c as { conectado?: unknown }).conectado === false);
      sinServidorSonido.value = !conectado;
      if (conectado && soyControlador.peek()) revisarTarjetas().catch((e) => anotarFallo("Tarjetas de audio", e));
    }),
    escuchar("orquil://silencio-resuelto", silencioResuelto),
    // Where the air plays: on its chosen card, on another while that one is missing, or nowhere.
    escuchar("orquil://salida-audio", (c) => (salidaAudio.value = leerSalidaAudio(c) ?? salidaAudio.peek())),
    // The microphone as the program has it: lost and back by itself, the music following it.
    escuchar("orquil://microfono", alCambiarMicrofono),
    escuchar("orquil://preescucha-detenida", preescuchaDetenidaPorElAire),
    // The program wrote a play as its engine started it: what aired is read again at once.
    escuchar("orquil://emision", () => void refrescarEmisiones()),
    escuchar("orquil://al-aire", (c) => {
      recibidas++;
      instantaneaRemota.value = leerInstantanea(c);
    }),
    // A snapshot published while the page was not listening; one that arrives meanwhile is newer.
    alPerderEventos(() => {
      // The program may have been restarted meanwhile and keep no snapshot: this page's goes again.
      publicado = "";
      leerServidorSonido();
      const antes = recibidas;
      invocar("obtener_al_aire").then((v) => {
        if (recibidas === antes) instantaneaRemota.value = leerInstantanea(v);
      }, (e) => anotarFallo("Estado al aire", e));
    }),
  );
  invocar("obtener_al_aire").then((v) => (instantaneaRemota.value ??= leerInstantanea(v)), (e) => anotarFallo("Estado al aire", e));

  // The engine's track the last driving page left on air, for when this page goes to Automático.
  let heredada: AireHeredado | null = null;
  soltar.push(
    alCambiarModo((de, a) => {
      // The mode is the station's: the program keeps it for whichever page drives next.
      anunciarModo(a);
      if (de === "automatico") salirDeAutomatico();
      if (a === "manual") tocarPendiente();
      // What the manual player sounds stays on air: the engine takes it as its track. Else what
      // the page that drove before left sounding is taken as it plays: never cut, never restarted.
      if (a === "automatico") {
        const aire = cederAlMotor();
        if (aire) tomarDeManual(aire.cancion, aire.rutaResuelta, aire.inicio, aire.filaId);
        else if (heredada && motor.peek().pista === null) heredarAire(heredada);
        heredada = null;
      }
    }),
    alDescartarNota(reiniciarFallosManual),
  );

  // The function "automatico" switched off while on air: back to Manual.
  soltar.push(
    effect(() => {
      if (modoAlAire.value === "automatico" && !prendida("automatico") && soyControlador.value) {
        fijarModo("manual");
        mostrarAviso("🔒 El modo Automático está apagado en Configuración → Funciones: se pasó a Manual.");
      }
    }),
  );

  let eraControlador = false;
  soltar.push(
    effect(() => {
      const soy = soyControlador.value;
      if (soy && !eraControlador) {
        // Nothing is live that this page would show as off; the cards are this page's to choose
        // (an observer choosing them would move the air under the controller's music).
        tomarMicrofono();
        void cargarMicrofono();
        // What plays is read from the program's decks (track, row, start, mix point), never from
        // what another page published a second earlier, and taken as it sounds: never cut or
        // started again. The station goes on in the mode the program keeps for this run; only a
        // new run starts in Manual. Rows put before the row on air are a page's notes: they come
        // from the last snapshot.
        heredando = true;
        Promise.all([invocar("obtener_al_aire").catch(() => null), invocar("obtener_pletinas").catch(() => undefined)])
          .then(([v, pletinas]) => {
            const inst = leerInstantanea(v);
            if (!soyControlador.peek()) return;
            heredada = pletinas === undefined ? aireHeredado(inst) : aireDePletinas(pletinas, inst);
            if (controlador.peek().modo === "automatico") fijarModo("automatico");
          })
          .finally(() => (heredando = false));
      } else if (!soy && eraControlador) {
        // The role went to another page: stop driving, but leave the audio and the station's mode
        // to the new controller.
        olvidarMotor();
        olvidarReproductor();
        olvidarMicrofono();
        modoAlAire.value = "manual";
      }
      eraControlador = soy;
    }),
  );

  // The controlling page follows the station's mode as the program keeps it (a restart of the
  // program is a new run, in Manual); while it takes the station it first reads what plays.
  soltar.push(
    effect(() => {
      const modo = controlador.value.modo;
      if (!soyControlador.value || heredando || modo === undefined) return;
      if (modo !== modoAlAire.peek()) fijarModo(modo);
    }),
  );

  soltar.push(
    pulso(1000, () => {
      segundo.value++;
      if (historialLeido.peek().fecha !== fechaLocal(reloj().ahora())) void refrescarEmisiones();
      if (!soyControlador.peek()) return;
      if (modoAlAire.peek() === "automatico") ticAutomatico();
      else avanceManual();
      publicar();
    }),
  );
  return () => soltar.forEach((f) => f());
}

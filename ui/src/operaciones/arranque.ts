// What the page does once, when it is mounted; each background failure only reaches the console.
import { effect } from "@preact/signals";
import { empezarAlAire } from "./al_aire_inicio.ts";
import { anotarFallo, mostrarAviso } from "../estado/aviso.ts";
import { cargarBiblioteca } from "../estado/biblioteca.ts";
import { escucharCambios } from "../estado/cambios.ts";
import { cargarEstadoComercial, empezarEstadoComercial, PANTALLAS_COMERCIALES } from "../estado/comercial.ts";
import { cargarPauta } from "../estado/pauta.ts";
import { empezarRetransmisiones } from "./retransmisiones.ts";
import { empezarListas } from "../estado/listas.ts";
import { empezarVigilancias } from "./programar.ts";
import { empezarControl, soyControlador } from "../estado/control.ts";
import { cargarBienvenida } from "../estado/bienvenida.ts";
import { actualizacion, ciudadClima, documentoFunciones, enLinea, pantalla, progresoAnalisis, tieneClave, version, type VersionNueva } from "../estado/estado.ts";
import { leerDocumentoFunciones } from "../estado/funciones.ts";
import { escuchar, invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";
import { cargarUsuarios, pararReintentoUsuarios, prendida } from "../estado/sesion.ts";
import { versionPrograma } from "../puente/shell.ts";
import { actualizarClima, cargarServiciosClima, empezarClima } from "../estado/tiempo_clima.ts";
import { desfaseZona } from "../base/tiempo.ts";
import { enVivo } from "./en_vivo.ts";
import { cargarSesionPanel } from "./panel_streaming.ts";
import { empezarStreaming } from "./streaming.ts";

export const cancion = (n: number) => (n === 1 ? "canción" : "canciones");

export async function leerDocumento(clave: string): Promise<string | null> {
  const v = await invocar<string | null>("obtener_config_app", { clave });
  return typeof v === "string" ? v : null;
}

export async function cargarFunciones(): Promise<void> {
  try {
    documentoFunciones.value = leerDocumentoFunciones(await leerDocumento("funciones"));
  } catch (e) {
    anotarFallo("Funciones", e);
  }
}

export async function refrescarClave(): Promise<void> {
  try {
    tieneClave.value = (await invocar<boolean>("tiene_api_key_anthropic")) === true;
  } catch (e) {
    anotarFallo("Clave de IA", e);
  }
}

function enviarZona(): void {
  invocar("fijar_zona_horaria", { offsetMin: desfaseZona(new Date()) }).catch(() => {});
}

const fallo = (que: string) => (e: unknown) => anotarFallo(que, e);

/** Starts everything; the returned function releases every timer and subscription. */
export function arrancar(): () => void {
  const soltar: (() => void)[] = [];
  const r = reloj();

  versionPrograma().then((v) => (version.value = v), fallo("Versión"));
  void cargarUsuarios();
  soltar.push(pararReintentoUsuarios);
  soltar.push(empezarControl());
  // The microphone is switched off by the page that becomes the controller, not by every page.
  soltar.push(empezarAlAire());
  soltar.push(empezarRetransmisiones());
  soltar.push(
    empezarStreaming(() => {
      const a = enVivo.value.ahora;
      return a ? (a.artista ? a.artista + " - " : "") + a.titulo : "";
    }),
  );
  void cargarSesionPanel();

  soltar.push(
    escuchar("orquil://progreso-analisis", (c) => {
      const p = c as { actual?: unknown; total?: unknown } | null;
      if (!p || typeof p.actual !== "number" || typeof p.total !== "number") return;
      progresoAnalisis.value = p.actual >= p.total ? null : { actual: p.actual, total: p.total };
    }),
  );

  soltar.push(
    r.despues(4000, () => {
      invocar<number>("analizar_biblioteca")
        .then((n) => {
          if (typeof n === "number" && n > 0) {
            cargarBiblioteca().catch(fallo("Biblioteca"));
            mostrarAviso(`🔎 Se analizaron ${n} ${cancion(n)}: ORQUIL ya sabe dónde empieza, termina y entra la siguiente`);
          }
        }, fallo("Análisis"))
        .finally(() => (progresoAnalisis.value = null));
    }),
  );

  invocar("obtener_categorias")
    .catch(fallo("Categorías"))
    .then(() => invocar<number>("completar_etiquetas_biblioteca"))
    .then((n) => {
      if (typeof n === "number" && n > 0) {
        cargarBiblioteca().catch(fallo("Biblioteca"));
        mostrarAviso(`🏷 Se leyeron álbum, género y año de ${n} ${cancion(n)} de tu biblioteca`);
      }
    }, fallo("Etiquetas"));

  cargarBiblioteca().catch(fallo("Biblioteca"));
  cargarPauta().catch(fallo("Pauta"));
  soltar.push(empezarEstadoComercial());
  // The sales screens and Programación read campaigns and break templates: fresh on entering them.
  let anterior = pantalla.peek();
  soltar.push(
    effect(() => {
      const p = pantalla.value;
      if (p !== anterior && PANTALLAS_COMERCIALES.has(p)) void cargarEstadoComercial();
      anterior = p;
    }),
  );
  soltar.push(escucharCambios());
  soltar.push(empezarListas());
  // Scheduled playlists and the daily log load run only where the station is driven.
  soltar.push(empezarVigilancias(() => soyControlador.peek(), () => prendida("listas_programadas")));
  invocar("obtener_plantilla").catch(fallo("Plantilla"));
  void refrescarClave();
  Promise.all([cargarServiciosClima(), invocar<string>("obtener_ciudad_clima")])
    .then(([, ciudad]) => {
      ciudadClima.value = typeof ciudad === "string" ? ciudad : "";
      return actualizarClima();
    })
    .catch(fallo("Ciudad del clima"));
  soltar.push(empezarClima());

  const enLineaSi = () => (enLinea.value = true);
  const enLineaNo = () => (enLinea.value = false);
  window.addEventListener("online", enLineaSi);
  window.addEventListener("offline", enLineaNo);
  soltar.push(() => {
    window.removeEventListener("online", enLineaSi);
    window.removeEventListener("offline", enLineaNo);
  });

  // Sent again every hour and when the date changes, so daylight-saving changes reach the program.
  enviarZona();
  let dia = new Date(r.ahora()).toDateString();
  soltar.push(r.cada(60 * 60 * 1000, enviarZona));
  soltar.push(
    r.cada(60 * 1000, () => {
      const hoy = new Date(r.ahora()).toDateString();
      if (hoy !== dia) {
        dia = hoy;
        enviarZona();
      }
    }),
  );

  void cargarFunciones();
  void cargarBienvenida();

  soltar.push(
    r.despues(20000, () => {
      invocar<VersionNueva>("buscar_version_nueva").then((v) => {
        if (v && v.hay === true) actualizacion.value = v;
      }, fallo("Versión nueva"));
    }),
  );

  return () => soltar.forEach((f) => f());
}

// The weather shown in the header: which city, what the services said, and when to ask again.
import { signal } from "@preact/signals";
import { anotarFallo } from "./aviso.ts";
import { buscarLugar, leerPronostico, SERVICIOS_CLIMA_POR_DEFECTO, urlGeocodificacion, urlPronostico, type Lugar, type Pronostico } from "./clima.ts";
import { ciudadClima } from "./estado.ts";
import { invocar } from "../puente/puente.ts";
import { reloj } from "../base/reloj.ts";

export type EstadoClima = "sin-ciudad" | "cargando" | "listo" | "ciudad" | "red";
export const clima = signal<{ estado: EstadoClima; lugar: Lugar | null; pronostico: Pronostico | null }>({
  estado: "sin-ciudad",
  lugar: null,
  pronostico: null,
});

export const CLAVE_SERVICIOS_CLIMA = "clima_servicios";
let servicios = { ...SERVICIOS_CLIMA_POR_DEFECTO };

/** The two service addresses are a setting, so a station behind a proxy (or a test) can move them. */
export async function cargarServiciosClima(): Promise<void> {
  try {
    const t = await invocar<string | null>("obtener_config_app", { clave: CLAVE_SERVICIOS_CLIMA });
    const o = t ? JSON.parse(t) : {};
    servicios = {
      geocodificacion: typeof o.geocodificacion === "string" && o.geocodificacion ? o.geocodificacion : SERVICIOS_CLIMA_POR_DEFECTO.geocodificacion,
      pronostico: typeof o.pronostico === "string" && o.pronostico ? o.pronostico : SERVICIOS_CLIMA_POR_DEFECTO.pronostico,
    };
  } catch (e) {
    anotarFallo("Direcciones del clima", e);
  }
}

async function pedirJson(url: string): Promise<unknown> {
  const r = await fetch(url, { credentials: "omit", cache: "no-store" });
  if (!r.ok) throw new Error(`HTTP ${r.status}`);
  return r.json();
}

let turno = 0;

export async function actualizarClima(): Promise<void> {
  const ciudad = ciudadClima.value.trim();
  const mio = ++turno;
  if (!ciudad) {
    clima.value = { estado: "sin-ciudad", lugar: null, pronostico: null };
    return;
  }
  clima.value = { ...clima.value, estado: clima.value.estado === "listo" ? "listo" : "cargando" };
  try {
    const zona = Intl.DateTimeFormat().resolvedOptions().timeZone;
    const lugar = await buscarLugar(
      ciudad,
      async (nombre, cuantos, pais) => {
        const d = (await pedirJson(urlGeocodificacion(servicios.geocodificacion, nombre, cuantos, pais))) as { results?: Lugar[] };
        return Array.isArray(d?.results) ? d.results : [];
      },
      zona,
    );
    if (mio !== turno) return;
    if (!lugar) {
      clima.value = { estado: "ciudad", lugar: null, pronostico: null };
      return;
    }
    const p = leerPronostico(await pedirJson(urlPronostico(servicios.pronostico, lugar)));
    if (mio !== turno) return;
    clima.value = p ? { estado: "listo", lugar, pronostico: p } : { estado: "red", lugar, pronostico: null };
  } catch (e) {
    anotarFallo("Clima", e);
    if (mio === turno) clima.value = { estado: "red", lugar: clima.value.lugar, pronostico: null };
  }
}

export function empezarClima(): () => void {
  return reloj().cada(20 * 60 * 1000, () => {
    if (ciudadClima.value.trim()) void actualizarClima();
  });
}

export async function guardarCiudad(texto: string): Promise<void> {
  await invocar("guardar_ciudad_clima", { valor: texto });
  ciudadClima.value = texto.trim();
  void actualizarClima();
}

// Finding the operator's city and reading the forecast of the weather services.

export interface Lugar {
  name: string;
  latitude: number;
  longitude: number;
  country?: string;
  country_code?: string;
  admin1?: string;
  admin2?: string;
  admin3?: string;
}

/** One geocoding search: name, how many results, and optionally one country. */
export type BuscarLugares = (nombre: string, cuantos: number, pais?: string) => Promise<Lugar[]>;

export function normalizar(t: string): string {
  return t
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/\./g, "")
    .replace(/\s+/g, " ")
    .trim();
}

const PAISES: Record<string, string> = {};
const alias = (codigo: string, ...nombres: string[]) => nombres.forEach((n) => (PAISES[n] = codigo));
alias("DO", "republica dominicana", "rep dominicana", "rep dom", "rd", "dominicana", "dominican republic");
alias("PR", "puerto rico", "pr");
alias("US", "estados unidos", "eeuu", "ee uu", "usa", "united states");
alias("MX", "mexico");
alias("CO", "colombia");
alias("VE", "venezuela");
alias("ES", "espana", "spain");
alias("CL", "chile");
alias("AR", "argentina");
alias("PE", "peru");
alias("EC", "ecuador");
alias("CU", "cuba");
alias("GT", "guatemala");
alias("HN", "honduras");
alias("SV", "el salvador");
alias("NI", "nicaragua");
alias("CR", "costa rica");
alias("PA", "panama");
alias("BO", "bolivia");
alias("PY", "paraguay");
alias("UY", "uruguay");
alias("HT", "haiti");
alias("CA", "canada");
alias("BR", "brasil", "brazil");
alias("IT", "italia");
alias("FR", "francia");
alias("DE", "alemania");
alias("GB", "reino unido", "inglaterra");

export const paisDeNombre = (t: string): string | undefined => PAISES[normalizar(t)];

const ZONAS: Record<string, string> = {
  "America/Santo_Domingo": "DO",
  "America/Puerto_Rico": "PR",
  "America/Mexico_City": "MX",
  "America/Bogota": "CO",
  "America/Caracas": "VE",
  "Europe/Madrid": "ES",
  "America/Santiago": "CL",
  "America/Argentina/Buenos_Aires": "AR",
  "America/Lima": "PE",
  "America/Guayaquil": "EC",
  "America/Havana": "CU",
  "America/Guatemala": "GT",
  "America/Tegucigalpa": "HN",
  "America/El_Salvador": "SV",
  "America/Managua": "NI",
  "America/Costa_Rica": "CR",
  "America/Panama": "PA",
  "America/La_Paz": "BO",
  "America/Asuncion": "PY",
  "America/Montevideo": "UY",
  "America/Port-au-Prince": "HT",
};
export const paisDeZona = (zona: string | undefined): string | undefined => (zona ? ZONAS[zona] : undefined);

export function coincidePista(r: Lugar, pista: string): boolean {
  const p = normalizar(pista);
  if (!p) return true;
  for (const campo of [r.name, r.country, r.admin1, r.admin2, r.admin3]) {
    if (!campo) continue;
    const c = normalizar(campo);
    if (c.includes(p) || p.includes(c)) return true;
  }
  const codigo = PAISES[p];
  return !!codigo && !!r.country_code && r.country_code.toUpperCase() === codigo;
}

async function buscarConPistas(buscar: BuscarLugares, nombre: string, pistas: string[], zona: string | undefined): Promise<Lugar | null> {
  if (pistas.length === 0) {
    const pais = paisDeZona(zona);
    const r = pais ? await buscar(nombre, 1, pais) : await buscar(nombre, 1);
    return r[0] ?? null;
  }
  const iPais = pistas.findIndex((p) => paisDeNombre(p) !== undefined);
  if (iPais >= 0) {
    const resto = pistas.filter((_, i) => i !== iPais);
    const r = await buscar(nombre, 20, paisDeNombre(pistas[iPais]));
    return r.find((x) => resto.every((p) => coincidePista(x, p))) ?? r[0] ?? null;
  }
  const r = await buscar(nombre, 100);
  return r.find((x) => pistas.every((p) => coincidePista(x, p))) ?? null;
}

/** The place the operator's text names, or null when nothing fits. */
export async function buscarLugar(texto: string, buscar: BuscarLugares, zona: string | undefined): Promise<Lugar | null> {
  const partes = texto.split(",").map((p) => p.trim()).filter((p) => p);
  if (partes.length === 0) return null;
  if (partes.length >= 2) return buscarConPistas(buscar, partes[0], partes.slice(1), zona);
  const guardado = await buscarConPistas(buscar, partes[0], [], zona);
  const palabras = partes[0].split(/\s+/).filter((p) => p);
  const cortes: { cabeza: string; cola: string }[] = [];
  for (let i = palabras.length - 1; i >= 1; i--) cortes.push({ cabeza: palabras.slice(0, i).join(" "), cola: palabras.slice(i).join(" ") });
  for (const { cabeza, cola } of cortes) {
    if (paisDeNombre(cola) === undefined) continue;
    const r = await buscarConPistas(buscar, cabeza, [cola], zona);
    if (r) return r;
  }
  if (guardado) return guardado;
  for (const { cabeza, cola } of cortes) {
    const r = await buscarConPistas(buscar, cabeza, [cola], zona);
    if (r) return r;
  }
  return null;
}

export const SERVICIOS_CLIMA_POR_DEFECTO = {
  geocodificacion: "https://geocoding-api.open-meteo.com/v1/search",
  pronostico: "https://api.open-meteo.com/v1/forecast",
};

export function urlGeocodificacion(base: string, nombre: string, cuantos: number, pais?: string): string {
  let url = `${base}?count=${cuantos}&language=es&name=${encodeURIComponent(nombre)}`;
  if (pais) url += `&countryCode=${pais}`;
  return url;
}

export function urlPronostico(base: string, l: Lugar): string {
  return (
    `${base}?latitude=${l.latitude}&longitude=${l.longitude}` +
    "&current=temperature_2m,apparent_temperature,relative_humidity_2m,is_day,weather_code,wind_speed_10m" +
    "&hourly=temperature_2m,weather_code,is_day,precipitation_probability" +
    "&daily=temperature_2m_max,temperature_2m_min,sunrise,sunset&timezone=auto&forecast_days=2"
  );
}

export type TipoClima = "despejado" | "parcial" | "nublado" | "niebla" | "llovizna" | "lluvia" | "aguacero" | "nieve" | "tormenta";

export function tipoClima(codigo: number): TipoClima {
  if (codigo === 0) return "despejado";
  if (codigo === 1 || codigo === 2) return "parcial";
  if (codigo === 45 || codigo === 48) return "niebla";
  if (codigo >= 51 && codigo <= 57) return "llovizna";
  if (codigo >= 61 && codigo <= 67) return "lluvia";
  if (codigo >= 80 && codigo <= 82) return "aguacero";
  if ((codigo >= 71 && codigo <= 77) || codigo === 85 || codigo === 86) return "nieve";
  if (codigo >= 95) return "tormenta";
  return "nublado";
}

const DESCRIPCIONES: Record<number, string> = {
  2: "Parcialmente nublado",
  3: "Nublado",
  45: "Niebla",
  48: "Niebla con escarcha",
  51: "Llovizna ligera",
  53: "Llovizna",
  55: "Llovizna fuerte",
  56: "Llovizna helada",
  57: "Llovizna helada fuerte",
  61: "Lluvia ligera",
  63: "Lluvia",
  65: "Lluvia fuerte",
  66: "Lluvia helada",
  67: "Lluvia helada fuerte",
  71: "Nieve ligera",
  73: "Nieve",
  75: "Nieve fuerte",
  77: "Granitos de nieve",
  80: "Aguaceros ligeros",
  81: "Aguaceros",
  82: "Aguaceros fuertes",
  85: "Chubascos de nieve",
  86: "Chubascos de nieve fuertes",
  95: "Tormenta eléctrica",
  96: "Tormenta con granizo",
  99: "Tormenta fuerte con granizo",
};

export function descripcionClima(codigo: number, esDia: boolean): string {
  if (codigo === 0) return esDia ? "Soleado y despejado" : "Noche despejada";
  if (codigo === 1) return esDia ? "Mayormente soleado" : "Noche mayormente despejada";
  return DESCRIPCIONES[codigo] ?? "Nublado";
}

export function hora12(h: number): string {
  const n = h % 12 === 0 ? 12 : h % 12;
  return `${n} ${h < 12 ? "a. m." : "p. m."}`;
}

export interface Pronostico {
  actual: { temperatura: number; sensacion?: number; humedad?: number; viento?: number; esDia: boolean; codigo: number };
  horas: { etiqueta: string; temperatura: number; codigo: number; esDia: boolean; lluvia: number | null }[];
  hoy?: { max: number; min: number; salida: string; puesta: string };
  manana?: { max: number; min: number };
}

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const lista = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

/** Reads the forecast answer; null when there is no usable current temperature. */
export function leerPronostico(d: unknown): Pronostico | null {
  if (!d || typeof d !== "object") return null;
  const o = d as Record<string, Record<string, unknown> | undefined>;
  const c = o.current ?? {};
  const temperatura = num(c.temperature_2m);
  if (temperatura === undefined) return null;
  const actual = {
    temperatura,
    sensacion: num(c.apparent_temperature),
    humedad: num(c.relative_humidity_2m),
    viento: num(c.wind_speed_10m),
    esDia: c.is_day !== 0,
    codigo: num(c.weather_code) ?? 3,
  };
  const h = o.hourly ?? {};
  const tiempos = lista(h.time).map(String);
  // The service's times are local to the place; "current.time" says where "now" falls.
  const ahora = typeof c.time === "string" ? c.time.slice(0, 13) : "";
  let i = tiempos.findIndex((t) => t.slice(0, 13) > ahora);
  if (i < 0) i = tiempos.length;
  const horas = [];
  for (let k = i; k < Math.min(tiempos.length, i + 11); k++) {
    const t = num(lista(h.temperature_2m)[k]);
    if (t === undefined) continue;
    horas.push({
      etiqueta: hora12(Number(tiempos[k].slice(11, 13))),
      temperatura: Math.round(t),
      codigo: num(lista(h.weather_code)[k]) ?? 3,
      esDia: lista(h.is_day)[k] !== 0,
      lluvia: num(lista(h.precipitation_probability)[k]) ?? null,
    });
  }
  const dd = o.daily ?? {};
  const max = lista(dd.temperature_2m_max);
  const min = lista(dd.temperature_2m_min);
  const p: Pronostico = { actual, horas };
  if (num(max[0]) !== undefined && num(min[0]) !== undefined)
    p.hoy = { max: num(max[0])!, min: num(min[0])!, salida: String(lista(dd.sunrise)[0] ?? "").slice(11, 16), puesta: String(lista(dd.sunset)[0] ?? "").slice(11, 16) };
  if (num(max[1]) !== undefined && num(min[1]) !== undefined) p.manana = { max: num(max[1])!, min: num(min[1])! };
  return p;
}

export const ICONO_CLIMA: Record<TipoClima, [string, string]> = {
  despejado: ["☀️", "🌙"],
  parcial: ["⛅", "☁️"],
  nublado: ["☁️", "☁️"],
  niebla: ["🌫️", "🌫️"],
  llovizna: ["🌦️", "🌧️"],
  lluvia: ["🌧️", "🌧️"],
  aguacero: ["🌧️", "🌧️"],
  nieve: ["🌨️", "🌨️"],
  tormenta: ["⛈️", "⛈️"],
};

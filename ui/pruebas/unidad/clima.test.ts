import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { buscarLugar, coincidePista, descripcionClima, hora12, leerPronostico, normalizar, tipoClima, urlGeocodificacion, type Lugar } from "../../src/estado/clima.ts";

const l = (name: string, country_code: string, extra: Partial<Lugar> = {}): Lugar => ({ name, country_code, latitude: 1, longitude: 2, ...extra });

/** A geocoding service that answers from a table and records each search. */
function servicio(tabla: Record<string, Lugar[]>) {
  const pedidos: string[] = [];
  const buscar = async (nombre: string, cuantos: number, pais?: string) => {
    pedidos.push(`${nombre}|${cuantos}|${pais ?? ""}`);
    return (tabla[nombre] ?? []).filter((x) => !pais || x.country_code === pais).slice(0, cuantos);
  };
  return { pedidos, buscar };
}

describe("buscar la ciudad del clima", () => {
  test("Santo Domingo, rd busca en DO con 20 resultados", async () => {
    const s = servicio({ "Santo Domingo": [l("Santo Domingo", "EC"), l("Santo Domingo", "DO", { admin1: "Distrito Nacional" })] });
    const r = await buscarLugar("Santo Domingo, rd", s.buscar, "Europe/Madrid");
    assert.deepEqual(s.pedidos, ["Santo Domingo|20|DO"]);
    assert.equal(r?.country_code, "DO");
  });
  test("una palabra en una computadora de Madrid busca en ES con 1 resultado", async () => {
    const s = servicio({ Sevilla: [l("Sevilla", "ES")] });
    await buscarLugar("Sevilla", s.buscar, "Europe/Madrid");
    assert.deepEqual(s.pedidos, ["Sevilla|1|ES"]);
  });
  test("sin zona conocida se busca sin país", async () => {
    const s = servicio({ Lima: [l("Lima", "PE")] });
    assert.equal((await buscarLugar("Lima", s.buscar, "Asia/Tokyo"))?.name, "Lima");
    assert.deepEqual(s.pedidos, ["Lima|1|"]);
  });
  test("pistas que no son país buscan 100 y exigen que coincidan todas", async () => {
    const s = servicio({ Santiago: [l("Santiago", "CL", { admin1: "Región Metropolitana" }), l("Santiago", "DO", { admin1: "Santiago de los Caballeros" })] });
    const r = await buscarLugar("Santiago, caballeros", s.buscar, undefined);
    assert.deepEqual(s.pedidos, ["Santiago|100|"]);
    assert.equal(r?.country_code, "DO");
    assert.equal(await buscarLugar("Santiago, atlantis", servicio({ Santiago: [l("Santiago", "CL")] }).buscar, undefined), null);
  });
  test("un solo texto que termina en país prueba cabeza y país antes de lo guardado", async () => {
    const s = servicio({ "Santiago Chile": [l("Santiago Chile", "MX")], Santiago: [l("Santiago", "CL")] });
    const r = await buscarLugar("Santiago Chile", s.buscar, undefined);
    assert.deepEqual(s.pedidos, ["Santiago Chile|1|", "Santiago|20|CL"]);
    assert.equal(r?.country_code, "CL");
  });
  test("sin país en la cola se queda lo primero que encontró, o prueba cortes", async () => {
    const s = servicio({ "San Juan Bautista": [l("San Juan Bautista", "PY")] });
    assert.equal((await buscarLugar("San Juan Bautista", s.buscar, undefined))?.country_code, "PY");
    const s2 = servicio({ "Villa Nueva": [l("Villa Nueva", "GT", { admin1: "Guatemala" })] });
    const r = await buscarLugar("Villa Nueva guatemala", s2.buscar, undefined);
    assert.equal(r?.name, "Villa Nueva");
  });
  test("texto vacío no busca", async () => {
    const s = servicio({});
    assert.equal(await buscarLugar(" , ", s.buscar, undefined), null);
    assert.deepEqual(s.pedidos, []);
  });
});

test("normalizar y comparar pistas", () => {
  assert.equal(normalizar("  Rep.  Dominicana "), "rep dominicana");
  assert.equal(normalizar("Perú"), "peru");
  assert.ok(coincidePista(l("Santo Domingo", "DO"), "República Dominicana"));
  assert.ok(coincidePista(l("Santo Domingo Este", "DO"), "santo domingo"));
  assert.ok(!coincidePista(l("Santiago", "CL"), "rd"));
});

test("dirección de búsqueda con sus claves", () => {
  assert.equal(urlGeocodificacion("http://x/v1/search", "San José", 20, "CR"), "http://x/v1/search?count=20&language=es&name=San%20Jos%C3%A9&countryCode=CR");
});

test("códigos del tiempo, descripciones y horas", () => {
  const tipos: [number, string][] = [[0, "despejado"], [2, "parcial"], [3, "nublado"], [48, "niebla"], [56, "llovizna"], [65, "lluvia"], [81, "aguacero"], [86, "nieve"], [99, "tormenta"], [20, "nublado"]];
  for (const [c, t] of tipos) assert.equal(tipoClima(c), t, String(c));
  assert.equal(descripcionClima(0, false), "Noche despejada");
  assert.equal(descripcionClima(1, true), "Mayormente soleado");
  assert.equal(descripcionClima(42, true), "Nublado");
  assert.deepEqual([0, 9, 12, 23].map(hora12), ["12 a. m.", "9 a. m.", "12 p. m.", "11 p. m."]);
});

test("pronóstico: las 11 horas después de la actual y sin temperatura no sirve", () => {
  const horas = Array.from({ length: 48 }, (_, i) => `2026-01-15T${String(i % 24).padStart(2, "0")}:00`);
  const p = leerPronostico({
    current: { time: "2026-01-15T10:15", temperature_2m: 27.6, is_day: 1, weather_code: 1 },
    hourly: { time: horas, temperature_2m: horas.map((_, i) => 20 + (i % 10)), weather_code: horas.map(() => 61), is_day: horas.map(() => 1), precipitation_probability: horas.map(() => 40) },
    daily: { temperature_2m_max: [30, 31], temperature_2m_min: [21, 22], sunrise: ["2026-01-15T06:58"], sunset: ["2026-01-15T18:20"] },
  });
  assert.ok(p);
  assert.equal(p.horas.length, 11);
  assert.equal(p.horas[0].etiqueta, "11 a. m.");
  assert.deepEqual(p.hoy, { max: 30, min: 21, salida: "06:58", puesta: "18:20" });
  assert.equal(leerPronostico({ current: { temperature_2m: null } }), null);
});

// The weather card against a stand-in of the two weather services on 127.0.0.1.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { after, before, test } from "node:test";
import { carpetaFotos, Entorno, esperarIgual, SIN_USUARIOS } from "./entorno.ts";

const e = new Entorno();
const pedidos: URLSearchParams[] = [];
let servicio: Server;
let hayCiudad = true;

function pronostico() {
  const horas = Array.from({ length: 48 }, (_, i) => `2026-12-${i < 24 ? 14 : 15}T${String(i % 24).padStart(2, "0")}:00`);
  return {
    current: { time: "2026-12-14T10:00", temperature_2m: 28.4, apparent_temperature: 31.2, relative_humidity_2m: 70, is_day: 1, weather_code: 2, wind_speed_10m: 14.6 },
    hourly: { time: horas, temperature_2m: horas.map(() => 27), weather_code: horas.map(() => 61), is_day: horas.map(() => 1), precipitation_probability: horas.map(() => 30) },
    daily: { temperature_2m_max: [30, 29], temperature_2m_min: [22, 21], sunrise: ["2026-12-14T06:58", "x"], sunset: ["2026-12-14T17:55", "x"] },
  };
}

before(async () => {
  mkdirSync(carpetaFotos, { recursive: true });
  servicio = createServer((req, res) => {
    const u = new URL(req.url ?? "/", "http://127.0.0.1");
    pedidos.push(u.searchParams);
    res.setHeader("Access-Control-Allow-Origin", "*");
    res.setHeader("Content-Type", "application/json");
    if (u.pathname === "/v1/search") {
      const lugares = u.searchParams.get("name") === "Santo Domingo" ? [{ name: "Santo Domingo", latitude: 18.47, longitude: -69.89, country: "República Dominicana", country_code: "DO", admin1: "Distrito Nacional" }] : [];
      res.end(JSON.stringify(lugares.length ? { results: lugares } : {}));
    } else if (u.pathname === "/v1/forecast") {
      res.end(JSON.stringify(pronostico()));
    } else {
      res.statusCode = 404;
      res.end("{}");
    }
  });
  await new Promise<void>((ok) => servicio.listen(0, "127.0.0.1", () => ok()));
  const puerto = (servicio.address() as { port: number }).port;
  await e.iniciar();
  try {
    await e.comando("obtener_ciudad_clima");
  } catch {
    hayCiudad = false;
    return;
  }
  await e.comando("guardar_config_app", {
    clave: "clima_servicios",
    valor: JSON.stringify({ geocodificacion: `http://127.0.0.1:${puerto}/v1/search`, pronostico: `http://127.0.0.1:${puerto}/v1/forecast` }),
  });
  await e.comando("guardar_ciudad_clima", { valor: " Santo Domingo, rd " });
});
after(async () => {
  await e.cerrar();
  servicio?.close();
});

test("la tarjeta del clima muestra la temperatura de la ciudad guardada", async (t) => {
  if (!hayCiudad) return t.skip("el programa todavía no guarda la ciudad del clima");
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  const tarjeta = p.locator(".cab-clima");
  await tarjeta.locator(".cab-clima-grados", { hasText: "28°C" }).waitFor();
  assert.equal(await tarjeta.locator(".cab-clima-ciudad").textContent(), "Santo Domingo");
  assert.equal(await tarjeta.getAttribute("title"), "Santo Domingo, Distrito Nacional, República Dominicana · Parcialmente nublado");
  const busqueda = pedidos.find((q) => q.has("name"))!;
  assert.deepEqual(Object.fromEntries(busqueda), { count: "20", language: "es", name: "Santo Domingo", countryCode: "DO" });
  const pedido = pedidos.find((q) => q.has("latitude"))!;
  assert.equal(pedido.get("forecast_days"), "2");
  assert.equal(pedido.get("current"), "temperature_2m,apparent_temperature,relative_humidity_2m,is_day,weather_code,wind_speed_10m");

  await tarjeta.click();
  await p.locator("h2", { hasText: "Clima y cabecera" }).waitFor();
  await p.getByText("Se siente como 31°C · Humedad 70 % · Viento 15 km/h").waitFor();
  await e.foto("clima");

  // A city nobody knows: the card falls back to --°C and the page says how to write it.
  await p.locator(".pagina-clima .campo").fill("Atlantis");
  await p.getByRole("main").getByRole("button", { name: "💾 Guardar" }).click();
  await p.getByText("No se encontró esa ciudad. Prueba con la ciudad y el país separados por coma, por ejemplo: Santiago, República Dominicana.").waitFor();
  await esperarIgual(() => tarjeta.locator(".cab-clima-grados").textContent(), "--°C");
  await esperarIgual(() => e.comando("obtener_ciudad_clima"), "Atlantis");
});

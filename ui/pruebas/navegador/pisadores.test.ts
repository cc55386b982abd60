// The voice-over screen in Chromium against the real program: voice-overs added by a typed
// folder path, placed between today's songs by rule and taken out again.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";

const e = new Entorno();
let canciones: { id: number; ruta: string; titulo: string }[] = [];

before(async () => {
  await e.iniciar();
  if (!e.hayUsuarios) return;
  const rutas = ["a", "b", "c", "d"].map((n, i) => tono(join(e.datos, `${n}_cancion.wav`), 30, 300 + 50 * i));
  canciones = await e.comando("importar_rutas", { rutas });
  mkdirSync(join(e.datos, "pisadores"));
  tono(join(e.datos, "pisadores", "voz_1.wav"), 4, 900);
  tono(join(e.datos, "pisadores", "voz_2.wav"), 4, 950);
});
after(() => e.cerrar());

const dos = (n: number) => String(n).padStart(2, "0");
const hora = (s: number) => `${dos(Math.floor(s / 3600))}:${dos(Math.floor(s / 60) % 60)}:${dos(s % 60)}`;
type Fila = { hora: string; titulo: string; artista: string };
const pauta = async () => (await e.comando<Fila[]>("obtener_pauta")).map((f) => `${f.hora} ${f.artista === "Pisador (auto)" ? "🎙" : f.titulo}`);

test("pisadores: se agregan por carpeta, se ordenan en la lista y se quitan", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  // The page runs on Santo Domingo's time (no summer time); rows start ten minutes from now.
  const d = new Date(Date.now() - 4 * 3600 * 1000);
  const base = d.getUTCHours() * 3600 + d.getUTCMinutes() * 60 + 600;
  if (base + 200 >= 86400) return t.skip("muy cerca de la medianoche de la página");
  await e.comando("aplicar_cambios_pauta", {
    eliminar: [],
    horas: [],
    nuevos: canciones.map((c, i) => ({ hora: hora(base + 30 * i), titulo: c.titulo, artista: "Ana", categoria: "Música", ruta: c.ruta, cancion_id: c.id, duracion: 30 })),
  });
  const antes = await pauta();

  const p = await e.abrir();
  await p.getByRole("button", { name: "🎙 Pisadores" }).click();
  const pantalla = p.getByRole("dialog", { name: "🎙 Pisadores de la emisora" });
  await pantalla.getByRole("button", { name: "📁 Elegir carpetas" }).click();
  const pedido = p.getByRole("dialog", { name: "Carpeta de tus pisadores" });
  await pedido.getByLabel("Carpeta de tus pisadores").fill(join(e.datos, "pisadores"));
  await pedido.getByRole("button", { name: "Aceptar" }).click();
  await p.getByText("🎙 2 pisador(es) agregado(s)").waitFor({ timeout: 30000 });
  await pantalla.getByText("1. Tus pisadores (2)").waitFor();

  await pantalla.getByRole("button", { name: "⚙ Automático" }).click();
  await pantalla.getByLabel("Un pisador cada N canciones").fill("2");
  await pantalla.getByLabel("Un pisador cada N canciones").press("Tab");
  await pantalla.getByLabel("En fila: primero el 1, después el 2, después el 3... y vuelve a empezar").check();
  await esperarIgual(async () => {
    const c = JSON.parse((await e.comando<string>("obtener_config_pisadores")) ?? "{}");
    return [c.cadaCanciones, c.orden, c.cancionIds.length];
  }, [2, "fila", 2]);
  await e.foto("pisadores");
  const ordenar = pantalla.getByRole("button", { name: "🎙 Ordenar la lista ahora" });
  await esperarIgual(async () => ordenar.isEnabled(), true);
  await ordenar.click();
  await p.getByText("🎙 1 pisador(es) colocado(s) en la Lista de Programación").waitFor();
  // The voice-over takes the third song's time; the songs after it follow 4 s later.
  await esperarIgual(pauta, [antes[0], antes[1], `${hora(base + 60)} 🎙`, `${hora(base + 64)} ${canciones[2].titulo}`, `${hora(base + 94)} ${canciones[3].titulo}`]);
  await esperarIgual(async () => JSON.parse((await e.comando<string>("obtener_config_pisadores")) ?? "{}").ultimo, 0);

  await p.getByRole("button", { name: "🎙 Pisadores" }).click();
  await pantalla.getByRole("button", { name: "Quitar pisadores automáticos" }).click();
  await p.getByText("🎙 Se quitaron 1 pisador(es) automático(s) de la lista").waitFor();
  await esperarIgual(pauta, antes);
  assert.deepEqual(e.errores, []);
});

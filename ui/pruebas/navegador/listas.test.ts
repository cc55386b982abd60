// Saved playlists from the page against the real program on the null audio device: a format
// filled by category and jingles put inside; a playlist scheduled from its screen that enters on
// its own and is then played by the automation; the "Modo 24/7" that puts today's final log on air
// at page load.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { carpetaFotos, Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";
import { fingirFaltantes } from "./fingidos.ts";

const e = new Entorno();
const ZONA = "America/Santo_Domingo";
const hora = (s: number) => {
  const t = new Date(Date.now() + s * 1000).toLocaleTimeString("en-GB", { timeZone: ZONA, hour12: false });
  return t.length === 8 ? t : `0${t}`;
};
const hoy = () => new Date().toLocaleDateString("en-CA", { timeZone: ZONA });
const cercaDeMedianoche = () => hora(0) > "23:55:00" || hora(0) < "00:01:00";

interface Cancion {
  id: number;
  ruta: string;
  titulo: string;
  duracion: number;
}
interface Lista {
  id: number;
  nombre: string;
  items: { cancion_id: number; categoria: string; auto: boolean }[];
}
let canciones: Cancion[] = [];
const porTitulo = (t: string) => canciones.find((c) => c.titulo === t)!;

before(async () => {
  await e.iniciar();
  mkdirSync(carpetaFotos, { recursive: true });
  if (!e.hayUsuarios) return;
  const rutas = ["m1", "m2", "m3", "m4", "jin"].map((n, i) => tono(join(e.datos, `${n}.wav`), 8, 300 + 60 * i));
  canciones = await e.comando<Cancion[]>("importar_rutas", { rutas });
  await e.comando("guardar_categoria", { nombre: "Alabanza", clase: "musica", color: "#3d8bff" });
  await e.comando("guardar_categoria", { nombre: "Cuñas", clase: "jingle", color: "#33d17a" });
  const cats = await e.comando<{ id: number; nombre: string }[]>("obtener_categorias");
  const id = (n: string) => cats.find((c) => c.nombre === n)!.id;
  await e.comando("editar_canciones", { ids: ["m1", "m2", "m3", "m4"].map((t) => porTitulo(t).id), cambios: { categoria_id: id("Alabanza") } });
  await e.comando("editar_canciones", { ids: [porTitulo("jin").id], cambios: { categoria_id: id("Cuñas") } });
  // Until the play history lands, the fill and the automation get stand-ins of these.
  await fingirFaltantes(e.pagina, {
    registrar_historial: () => null,
    elegir_por_reglas: (a) => ({ cancion_id: (a.candidatos as number[]).find((x) => !(a.excluir as number[]).includes(x)) ?? null }),
    ordenar_por_reglas: (a) => a.candidatos,
  });
});
after(() => e.cerrar());

async function irA(p: Page, pantalla: string): Promise<void> {
  await p.getByRole("navigation", { name: "Menú" }).getByRole("button", { name: pantalla }).first().click();
}

test("una lista por categorías se llena y se le meten jingles parejos", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await irA(p, "Listas de Reproducción");
  await p.getByRole("button", { name: "＋ Crear" }).click();
  await p.getByText("Escribe un nombre para la lista.").waitFor();
  // The missing-name error goes once a list is made.
  await p.getByRole("textbox", { name: "Nombre de la lista nueva" }).fill("Suelta");
  await p.getByRole("button", { name: "＋ Crear" }).click();
  await p.getByRole("button", { name: "＋ Agregar canciones" }).waitFor();
  assert.equal(await p.getByText("Escribe un nombre para la lista.").count(), 0);
  await p.getByRole("textbox", { name: "Nombre de la lista nueva" }).fill("Mañana");
  await p.getByRole("button", { name: "🏷 Por categorías" }).click();
  await p.getByRole("button", { name: "＋ Crear" }).click();
  await p.getByText("🏷 Así va a sonar, de arriba hacia abajo").waitFor();
  await p.getByLabel("＋ Agregar renglón:").selectOption({ label: "Alabanza" });
  await p.getByRole("spinbutton", { name: "Cantidad del renglón 1" }).fill("4");
  await p.getByRole("spinbutton", { name: "Cantidad del renglón 1" }).press("Tab");
  await p.getByText(/≈ 4 canciones · unos 0:32/).waitFor();
  await p.getByRole("button", { name: "🎲 Llenar con canciones ahora" }).click();
  const lista = async () => (await e.comando<Lista[]>("obtener_listas_reproduccion")).find((l) => l.nombre === "Mañana")!;
  await esperarIgual(async () => (await lista()).items.length, 4);

  await p.getByRole("button", { name: "🔔 Jingles y pisadores" }).click();
  await p.getByRole("button", { name: "⚙ Automático" }).click();
  await p.getByLabel("Uno cada").fill("2");
  await p.getByLabel("Uno cada").press("Tab");
  await p.getByRole("button", { name: "🔔 Meterlos en la lista" }).click();
  const forma = async () => (await lista()).items.map((i) => (i.auto ? `E:${i.categoria}` : "m")).join(" ");
  await esperarIgual(forma, "E:Jingle m m E:Jingle m m");
  await p.getByRole("table", { name: "Canciones de la lista" }).getByText("AUTO").first().waitFor();
  await e.foto("listas-jingles");
  await p.getByRole("button", { name: "Quitar los que puso el sistema (2)" }).click();
  await esperarIgual(forma, "m m m m");
  assert.deepEqual(e.errores, []);
});

test("una lista programada desde su pantalla entra sola y la automatización la toca a su hora", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (cercaDeMedianoche()) return t.skip("cerca de la medianoche la hora de entrada cambia de día");
  const [l] = (await e.comando<Lista[]>("crear_lista_reproduccion", { nombre: "Tarde" })).filter((x) => x.nombre === "Tarde");
  await e.comando("guardar_items_lista_reproduccion", {
    id: l.id,
    items: ["m3", "m4"].map((n) => ({ cancion_id: porTitulo(n).id, categoria: "Música", auto: false })),
  });
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  await irA(p, "Listas de Reproducción");
  await p.getByRole("button", { name: /Tarde/ }).first().click();
  const entrada = hora(25);
  await p.getByLabel("entrada:").fill(entrada);
  await p.getByRole("button", { name: "💾 Guardar programación" }).click();
  await esperarIgual(
    async () => (await e.comando<{ lista_id: number; hora: string; estado: string }[]>("obtener_listas_programadas")).filter((x) => x.lista_id === l.id).map((x) => `${x.hora} ${x.estado}`),
    [`${entrada} aplicada`],
    30000,
  );
  const filas = await e.comando<{ hora: string; titulo: string }[]>("obtener_pauta");
  assert.deepEqual(filas.map((f) => f.titulo), ["m3", "m4"]);
  assert.equal(filas[0].hora, entrada);
  await irA(p, "Inicio");
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.getByText("▶ Motor automático: m3").waitFor({ timeout: 60000 });
  await e.aManual(p);
  assert.deepEqual(e.errores, []);
});

test("Modo 24/7: al abrir la página el Final Log de hoy pasa a ser la programación y suena", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (cercaDeMedianoche()) return t.skip("cerca de la medianoche el Final Log de hoy cambia de día");
  const item = (h: string, titulo: string) => {
    const c = porTitulo(titulo);
    return { hora: h, bloque_hora: Number(h.slice(0, 2)), titulo, artista: "Log", categoria: "Música", tipo: "cancion", ruta: c.ruta, cancion_id: c.id, duracion: c.duracion, clock: "", avisos: [], motivo: "", evento: false, modo: "" };
  };
  // Songs of the log's own: a fill of the earlier tests' songs a minute ago would be the airing
  // of a log row of the same song, and the row would rightly not air again.
  canciones.push(...(await e.comando<Cancion[]>("importar_rutas", { rutas: ["log1", "log2"].map((n, i) => tono(join(e.datos, `${n}.wav`), 8, 700 + 60 * i)) })));
  const fecha = hoy();
  await e.comando("guardar_log_final", { fecha, items: [item(hora(-30), "log1"), item(hora(10), "log2")] });
  await e.comando("guardar_config_app", { clave: "log_auto", valor: "1" });
  // The program opened anew: within one run a page opened again leaves today's order as it is.
  await e.reiniciarPrograma();
  const p = await e.abrir();
  await esperarIgual(async () => (await e.comando<{ titulo: string }[]>("obtener_pauta")).map((f) => f.titulo), ["log1", "log2"], 30000);
  await esperarIgual(() => e.comando("obtener_config_app", { clave: "log_cargado_fecha" }), fecha);
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.getByText(/▶ Motor automático: log[12] — Log/).waitFor({ timeout: 30000 });
  await p.getByText("▶ Motor automático: log2 — Log").waitFor({ timeout: 60000 });
  await e.aManual(p);
  assert.deepEqual(e.errores, []);
});

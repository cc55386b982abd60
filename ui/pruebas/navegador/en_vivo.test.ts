// Manual play-out, the cartridge board and the microphone in Chromium against the real program,
// and two pages: one drives the station, the other follows it and then takes over.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";
import { fingirFaltantes, historialDeHoy } from "./fingidos.ts";

const e = new Entorno();
const fingido: Record<string, unknown>[] = [];
const historial = () => historialDeHoy((n, a) => e.comando(n, a), fingido);
let ids: number[] = [];

before(async () => {
  await e.iniciar();
  if (!e.hayUsuarios) return;
  const rutas = [tono(join(e.datos, "a_primera.wav"), 8, 440), tono(join(e.datos, "b_segunda.wav"), 8, 550), tono(join(e.datos, "c_efecto.wav"), 6, 880)];
  ids = (await e.comando<{ id: number }[]>("importar_rutas", { rutas })).map((c) => c.id);
  // The effect's category has a colour of its own, outside the button swatches.
  await e.comando("guardar_categoria", { nombre: "Efectos", clase: "jingle", color: "#c0ffee" });
  const cat = (await e.comando<{ id: number; nombre: string }[]>("obtener_categorias")).find((c) => c.nombre === "Efectos")!;
  await e.comando("editar_canciones", { ids: [ids[2]], cambios: { categoria_id: cat.id } });
  const bancos = [[{ cancion_id: ids[2], nombre: "Efecto", color: "#ff4d4d", nivel: 0.4 }]];
  await e.comando("guardar_config_app", { clave: "botonera", valor: JSON.stringify({ bancos, nombresBancos: [] }) });
  await fingirFaltantes(e.pagina, {
    registrar_historial: (a) => void fingido.push(a.entrada as Record<string, unknown>),
    elegir_por_reglas: (a) => ({ cancion_id: (a.candidatos as number[]).find((id) => !(a.excluir as number[]).includes(id)) ?? null }),
  });
});
after(() => e.cerrar());

const sonando = () => e.comando<number[]>("cartuchos_sonando");

test("Manual: ▶ toca la primera y en su punto de mezcla cruza sola a la siguiente", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  await p.getByRole("button", { name: "Reproducir" }).click();
  const enVivo = p.locator('[data-tarjeta="envivo"] .titulo-tarjeta');
  await esperarIgual(async () => enVivo.textContent(), "a_primera");
  await esperarIgual(async () => (await p.locator(".insignia-aire").textContent()) ?? "", "ON AIR");
  // 8 s songs with a 3 s cross-fade mix at 5 s.
  await esperarIgual(async () => enVivo.textContent(), "b_segunda", 12000);
  await esperarIgual(async () => (await historial()).slice(0, 2).map((h) => `${h.titulo}/${h.origen}`), ["a_primera/manual", "b_segunda/manual"], 6000);
  await p.getByRole("button", { name: "Parar" }).click();
  await esperarIgual(async () => (await p.locator(".insignia-aire").textContent()) ?? "", "OFF AIR");
});

test("botonera: clic, tecla y ⏹ Parar; una tecla escrita en un campo no dispara", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = e.pagina;
  await p.locator('[data-pantalla="herramientas"]').click();
  const boton = p.locator(".botonera-herramientas .boton-cartucho").first();
  await boton.click();
  await esperarIgual(async () => (await sonando()).length, 1);
  const parar = p.locator(".botonera-herramientas").getByRole("button", { name: "⏹ Parar" });
  await esperarIgual(async () => parar.isEnabled(), true);
  await e.foto("botonera");
  await parar.click();
  await esperarIgual(async () => (await sonando()).length, 0);
  await p.locator("body").press("1");
  await esperarIgual(async () => (await sonando()).length, 1);
  // The second press of its key stops it once the page itself shows it playing (its poll can lag
  // the program under load; pressed before, the key starts it again).
  await p.locator(".botonera-herramientas .boton-cartucho.sonando").first().waitFor();
  await p.keyboard.press("1");
  await esperarIgual(async () => (await sonando()).length, 0);
  await p.locator(".lapiz").first().click();
  await p.getByLabel("Nombre en el botón").fill("3");
  await p.getByLabel("Nombre en el botón").press("1");
  await new Promise((ok) => setTimeout(ok, 600));
  assert.deepEqual(await sonando(), []);
  await esperarIgual(async () => (await historial()).filter((h) => h.origen === "botonera").length, 2);
});

test("el audio escogido para un botón le pone el color de su categoría", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = e.pagina;
  await p.locator('[data-pantalla="herramientas"]').click();
  await p.getByRole("button", { name: "Editar el botón 2" }).click();
  await p.getByRole("combobox", { name: "Audio del botón 2" }).selectOption({ label: "c_efecto (Efectos) · 0:06" });
  const color = async () => JSON.parse((await e.comando<string>("obtener_config_app", { clave: "botonera" })) ?? "{}").bancos[0][1].color;
  await esperarIgual(color, "#c0ffee");
  await p.getByRole("button", { name: "Listo" }).click();
  // It stays after a reload, and the button is drawn in it.
  await p.reload();
  await p.locator('[data-pantalla="herramientas"]').click();
  const boton = p.locator(".botonera-herramientas").getByRole("button", { name: /^2 c_efecto/ });
  assert.equal(await boton.evaluate((b) => getComputedStyle(b).borderTopColor), "rgb(192, 255, 238)");
});

test("micrófono con un clic se prende y con otro se apaga", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = e.pagina;
  const boton = p.getByRole("button", { name: "Micrófono", exact: true });
  await boton.click();
  await p.locator(".barra-microfono").getByText("AL AIRE").waitFor({ timeout: 10000 });
  await boton.click();
  await p.locator(".barra-microfono").getByText("Apagado").waitFor();
});

test("dos páginas: una maneja, la otra la sigue y luego toma el control", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const a = e.pagina;
  await a.locator('[data-pantalla="dashboard"]').click();
  await a.getByRole("button", { name: "Reproducir" }).click();
  const b = await e.contexto.newPage();
  e.seguirErrores(b);
  await b.goto(e.urlPagina);
  await b.locator(".marco").waitFor();
  await b.getByText("👁 La maneja un navegador").waitFor();
  // The observer shows what the controller plays, and offers no on-air control.
  await esperarIgual(async () => (await b.locator(".insignia-aire").textContent()) ?? "", "ON AIR");
  assert.equal(await b.getByRole("button", { name: "Reproducir" }).isDisabled(), true);
  let paradas = 0;
  a.on("request", (r) => void (r.url().endsWith("/api/cmd/detener_audio") && paradas++));
  await b.getByRole("button", { name: "Tomar el control" }).click();
  await b.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  await a.getByText("👁 La maneja un navegador").waitFor();
  // The page that lost the role stops driving, not the audio.
  await new Promise((ok) => setTimeout(ok, 1500));
  assert.equal(paradas, 0);
  assert.equal(await b.getByRole("button", { name: "Manual", exact: true }).getAttribute("aria-pressed"), "true");
  assert.deepEqual(e.errores, []);
  await b.close();
});

test("las páginas de sweepers, hora y micrófono guardan su documento entero", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = e.pagina;
  const doc = async (clave: string) => JSON.parse((await e.comando<string | null>("obtener_config_app", { clave })) ?? "{}");
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.locator('[data-tarjeta="sweepers"]').click();
  await p.getByText("⚠ Todavía no tienes sweepers").waitFor();
  await p.getByLabel("Poner sweepers solos (en Automático y en Manual)").check();
  await esperarIgual(async () => (await doc("sweepers_config")).activo, true);
  assert.equal((await doc("sweepers_config")).cadaCanciones, 2);
  await p.getByRole("button", { name: "← Configuración" }).click();
  await p.locator('[data-tarjeta="hora"]').click();
  await p.getByRole("button", { name: "＋ Agregar una voz" }).click();
  await esperarIgual(async () => (await doc("hora_config")).voces?.length, 1);
  const hora = await doc("hora_config");
  assert.equal(hora.vozFija, hora.voces[0].id);
  assert.equal(hora.decir, "minutos");
  await e.foto("ajustes-hora");
  // The page ends with its own way back to the grid.
  await p.getByRole("button", { name: "← Volver a Configuración" }).click();
  await p.getByText("Escoge qué quieres configurar.").waitFor();
  await p.locator('[data-tarjeta="microfono"]').click();
  await p.getByText("Suena solo mientras mantengo apretado el botón").click();
  await esperarIgual(async () => (await doc("microfono_config")).modoBoton, "mantener");
  assert.equal((await doc("microfono_config")).nivelMusica, 0.25);
});

test("las respuestas del programa tienen la forma que leen la página y sus sustitutos", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const falta = (err: unknown) => /^Command \S+ not found$/.test(String((err as Error).message));
  const offsetMin = 0;
  try {
    const elegida = await e.comando<{ cancion_id: unknown } | null>("elegir_por_reglas", { candidatos: ids, excluir: [ids[0]], offsetMin });
    assert.ok(elegida === null || typeof elegida.cancion_id === "number" || elegida.cancion_id === null);
    if (elegida) assert.notEqual(elegida.cancion_id, ids[0]);
    const ninguna = await e.comando<{ cancion_id: unknown } | null>("elegir_por_reglas", { candidatos: [], excluir: [], offsetMin });
    assert.ok(ninguna === null || ninguna.cancion_id === null);
    const orden = await e.comando<unknown[]>("ordenar_por_reglas", { candidatos: ids, offsetMin });
    assert.ok(Array.isArray(orden) && orden.every((x) => typeof x === "number" && ids.includes(x)));
  } catch (err) {
    if (!falta(err)) throw err;
    t.diagnostic("las reglas de rotación todavía no están en el programa");
  }
});

// The frame in a real browser against the real program: navigation, notice, help, layout.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, test } from "node:test";
import { carpetaFotos, Entorno, esperarIgual, SIN_USUARIOS } from "./entorno.ts";

const e = new Entorno();
before(async () => {
  mkdirSync(carpetaFotos, { recursive: true });
  await e.iniciar();
});
after(() => e.cerrar());

test("sin usuarios abre directo en Inicio, con el marco completo", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator(".centro-titulo", { hasText: "Inicio" }).waitFor();
  assert.equal(await p.locator(".capa-entrada").count(), 0);
  assert.equal(await p.locator(".menu-entrada").count(), 13);
  assert.equal(await p.title(), "ORQUIL Automatización");
  // The start-up token does not stay in the address bar.
  assert.ok(!p.url().includes("t="), p.url());
  await e.foto("inicio");
  assert.deepEqual(e.errores, []);
});

test("navegar: cada pantalla pone su título; las que faltan lo dicen", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator('[data-pantalla="biblioteca"]').click();
  await p.locator(".centro-titulo", { hasText: "Música" }).waitFor();
  await p.getByText("Aún no hay canciones. Agrégalas aquí o arrastra MP3 y carpetas desde Windows:").waitFor();
  await p.locator('[data-pantalla="cartelera"]').click();
  await p.getByText("🚧 Todavía no está terminada: llega en una versión nueva de ORQUIL.").waitFor();
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.getByText("Escoge qué quieres configurar.").waitFor();
  await p.locator('[data-tarjeta="funciones"]').click();
  await p.locator("h2", { hasText: "Funciones del programa" }).waitFor();
  await e.foto("funciones");
  // Leaving the settings screen forgets the open page.
  await p.locator('[data-pantalla="dashboard"]').click();
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.getByText("Escoge qué quieres configurar.").waitFor();
});

test("apagar una pantalla: la entrada queda con candado, el clic avisa y la pantalla muestra por qué", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.locator('[data-tarjeta="funciones"]').click();
  await p.locator('[data-funcion="pantalla_reportes"] input[type=checkbox]').uncheck();
  await p.locator('[data-funcion="pantalla_reportes"]').getByText("🔒 Apagada en Configuración → Funciones").waitFor();
  await esperarIgual(async () => JSON.parse(await e.comando<string>("obtener_config_app", { clave: "funciones" })), {
    apagadas: ["pantalla_reportes"],
    modo: "gris",
  });

  const entrada = p.locator('[data-pantalla="reportes"]');
  assert.equal(await entrada.getAttribute("title"), "🔒 Apagada: Apagada en Configuración → Funciones");
  // Grey with its lock, which the operator sees without hovering.
  await p.getByRole("navigation", { name: "Menú" }).getByRole("button", { name: /Reportes\s*🔒/ }).waitFor();
  await entrada.click();
  await p.locator(".aviso", { hasText: "🔒 Reportes está apagada: Apagada en Configuración → Funciones." }).waitFor();
  await e.foto("aviso-candado");
  assert.equal(await p.locator(".centro-titulo").textContent(), "Configuración");
  // So does any other control of a function switched off.
  await p.locator('[data-funcion="pisadores"] input[type=checkbox]').uncheck();
  await p.locator('[data-pantalla="dashboard"]').click();
  await p.getByRole("button", { name: /🎙 Pisadores\s*🔒/ }).waitFor();
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.locator('[data-tarjeta="funciones"]').click();

  // "Se esconde" hides the entry altogether; the document is read again at the next start.
  await p.getByRole("button", { name: "Se esconde" }).click();
  await p.waitForFunction(() => !document.querySelector('[data-pantalla="reportes"]'));
  await p.reload();
  await p.locator(".marco").waitFor();
  await p.waitForFunction(() => !document.querySelector('[data-pantalla="reportes"]'));
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.locator('[data-tarjeta="funciones"]').click();
  await p.getByRole("button", { name: "✓ Prender todas" }).click();
  await p.locator('[data-pantalla="reportes"]').waitFor();
});

test("F1 abre la ayuda en el tema de donde está, busca y Esc la cierra", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.keyboard.press("F1");
  await p.locator(".ayuda-tema h2", { hasText: "🏠 Inicio y Lista de Programación" }).waitFor();
  await e.foto("ayuda-inicio");
  await p.locator(".ayuda-indice .campo").fill("f5");
  await p.locator(".ayuda-entrada", { hasText: "⌨ Atajos" }).click();
  await p.getByText("F5: recargar la pantalla si algo no se ve.").waitFor();
  await p.keyboard.press("Escape");
  await p.locator(".ayuda").waitFor({ state: "detached" });

  await p.locator('[data-pantalla="ajustes"]').click();
  await p.locator('[data-tarjeta="usuarios"]').click();
  await p.getByRole("button", { name: "❓ Ayuda" }).click();
  await p.locator(".ayuda-tema h2", { hasText: "👤 Usuarios: administrador, locutores y turnos" }).waitFor();
  // Opening again clears the search.
  assert.equal(await p.locator(".ayuda-indice .campo").inputValue(), "");
  await p.locator(".ayuda-capa").click({ position: { x: 5, y: 5 } });
  await p.locator(".ayuda").waitFor({ state: "detached" });
});

test("arrastrar los bordes cambia el diseño, se guarda y el doble clic lo devuelve", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  const ancho = () => p.locator(".menu").evaluate((m) => Math.round(m.getBoundingClientRect().width));
  assert.equal(await ancho(), 220);
  const borde = await p.locator('[data-borde="menu"]').boundingBox();
  await p.mouse.move(borde!.x + 3, borde!.y + 100);
  await p.mouse.down();
  await p.mouse.move(300, borde!.y + 100, { steps: 4 });
  await p.mouse.move(50, borde!.y + 100, { steps: 4 });
  await p.mouse.up();
  await esperarIgual(ancho, 160);

  const barra = await p.locator('[data-borde="barra"]').boundingBox();
  const alto = () => p.locator(".barra").evaluate((b) => Math.round(b.getBoundingClientRect().height));
  const antes = await alto();
  await p.mouse.move(700, barra!.y + 3);
  await p.mouse.down();
  await p.mouse.move(700, barra!.y - 60, { steps: 4 });
  await p.mouse.up();
  await esperarIgual(alto, antes + 63);
  await e.foto("diseno-arrastrado");

  await p.reload();
  await p.locator(".marco").waitFor();
  assert.equal(await ancho(), 160);
  assert.equal(await alto(), antes + 63);
  const guardado = JSON.parse((await p.evaluate(() => localStorage.getItem("orquil_diseno")))!);
  assert.equal(guardado.anchoMenu, 160);

  await p.locator('[data-borde="menu"]').dblclick();
  await esperarIgual(ancho, 220);
  await esperarIgual(async () => JSON.parse((await p.evaluate(() => localStorage.getItem("orquil_diseno")))!).anchoMenu, 220);
});

// Last: it ends the program.
test("con el programa cerrado, la página lo dice en español", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.getByRole("navigation", { name: "Menú" }).getByRole("button", { name: "Listas de Reproducción" }).click();
  await e.detenerPrograma();
  await p.getByRole("textbox", { name: "Nombre de la lista nueva" }).fill("Sin programa");
  await p.getByRole("button", { name: "＋ Crear" }).click();
  await p.getByText("Error al guardar la lista: No se pudo hablar con ORQUIL (el programa no contesta)").waitFor();
  assert.doesNotMatch(await p.locator("body").innerText(), /Failed to fetch/);
});

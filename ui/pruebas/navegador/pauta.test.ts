// Today's running order built from the page against the real program: the Inicio list (states,
// search, reorder, two-click deletes, delete all in one go), the side panel's row form, the
// "Agregar" dialog with a typed folder path, and the day's rule check.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page } from "playwright-core";
import { carpetaFotos, type CancionImportada, Entorno, esperarIgual, horaPagina, segundoLocalPagina, SIN_USUARIOS, tono } from "./entorno.ts";

const e = new Entorno();

/** Local "HH:MM:SS" of now + s seconds, in the page's time zone. */
const hora = (s: number) => horaPagina(new Date(), s);

before(async () => {
  await e.iniciar();
  mkdirSync(carpetaFotos, { recursive: true });
  if (!e.hayUsuarios) return;
  await e.importar([tono(join(e.datos, "uno.wav"), 8, 440), tono(join(e.datos, "dos.wav"), 8, 550), tono(join(e.datos, "tres.wav"), 8, 660)]);
});
after(() => e.cerrar());

const titulosLista = (p: Page) => p.getByRole("table", { name: "Lista de Programación" }).locator("tbody tr .titulo-fila").allTextContents();
const limpio = (t: string[]) => t.map((x) => x.replace("MI COLA", "").trim());

async function fila(h: string, titulo: string, extra: Record<string, unknown> = {}): Promise<void> {
  await e.filaDeCancion(h, e.porTitulo(titulo), extra);
}

test("la lista de Inicio: estados, búsqueda, reordenar, borrar con dos clics y borrar todo de una vez", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (segundoLocalPagina() > 86400 - 3 * 3600 || segundoLocalPagina() < 900) return t.skip("cerca de la medianoche las horas relativas cambian de día");
  const p = await e.abrir();
  await p.getByText("Aún no hay pauta armada. Ve a Programación para agregar bloques.").waitFor();
  await fila(hora(-900), "uno");
  await fila(hora(1200), "dos");
  await fila(hora(2 * 3600 + 300), "tres", { categoria: "Jingle" });
  const tabla = p.getByRole("table", { name: "Lista de Programación" });
  await esperarIgual(async () => limpio(await titulosLista(p)), ["uno", "dos", "tres"]);
  const estados = async () => (await tabla.locator("tbody tr td:nth-child(6)").allTextContents()).map((s) => s.replace(/\d+/g, "n"));
  await esperarIgual(estados, ["No sonó", "Siguiente", "En n h n min"]);
  await p.getByText("Total de elementos: 3").waitFor();
  await p.getByText("Duración total: 0:24").waitFor();

  await p.getByRole("textbox", { name: "Buscar en la lista" }).fill("DO");
  await esperarIgual(async () => limpio(await titulosLista(p)), ["dos"]);
  await p.getByRole("combobox", { name: "Filtrar por categoría" }).selectOption("Jingle");
  await p.getByText("Ningún bloque coincide con la búsqueda o el filtro.").waitFor();
  await p.getByRole("button", { name: "📅 Hoy" }).click();
  await esperarIgual(async () => limpio(await titulosLista(p)), ["uno", "dos", "tres"]);

  // Moving a row swaps its time with its neighbour's.
  await p.getByRole("button", { name: "Más de uno" }).click();
  await p.getByRole("menuitem", { name: "↓ Bajar" }).click();
  await esperarIgual(async () => limpio(await titulosLista(p)), ["dos", "uno", "tres"]);
  await p.getByRole("button", { name: "⇅ Reordenar" }).click();
  await p.getByRole("button", { name: "Subir uno" }).click();
  await esperarIgual(async () => limpio(await titulosLista(p)), ["uno", "dos", "tres"]);
  await p.getByRole("button", { name: "✔ Listo" }).click();

  // A row goes only at the second click.
  await p.getByRole("button", { name: "Más de tres" }).click();
  await p.getByRole("menuitem", { name: "🗑 Eliminar" }).click();
  assert.equal((await e.comando<unknown[]>("obtener_pauta")).length, 3);
  await p.getByRole("menuitem", { name: "✅ Sí, eliminar" }).click();
  await esperarIgual(async () => limpio(await titulosLista(p)), ["uno", "dos"]);
  await e.foto("pauta-inicio");

  // The whole order goes in one batch, after the second click.
  await p.locator(".pie-lista").getByRole("button", { name: "🗑 Eliminar" }).click();
  assert.equal((await e.comando<unknown[]>("obtener_pauta")).length, 2);
  await p.getByRole("button", { name: "✅ Sí, borrar todo" }).click();
  await p.getByText("Aún no hay pauta armada. Ve a Programación para agregar bloques.").waitFor();
  assert.deepEqual(await e.comando("obtener_pauta"), []);
  assert.deepEqual(e.errores, []);
});

test("el formulario del panel: agrega, se niega sin canciones y edita la fila cargada con ✏", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  const panel = p.locator(".panel-programacion");
  await panel.getByRole("tab", { name: "Programación Manual" }).click();
  await panel.getByLabel("Hora", { exact: true }).fill("21:30:00");
  await panel.getByLabel("Canción de biblioteca", { exact: true }).selectOption(String(e.porTitulo("dos").id));
  assert.equal(await panel.getByLabel("Título", { exact: true }).inputValue(), "dos");
  await panel.getByRole("button", { name: "＋ Agregar bloque" }).click();
  await panel.getByText("Bloque agregado a la pauta.").waitFor();
  await esperarIgual(async () => limpio(await titulosLista(p)), ["dos"]);

  await panel.getByLabel("Hora", { exact: true }).fill("22:00:00");
  await panel.getByLabel("Tipo de bloque", { exact: true }).selectOption({ label: "Lista de canciones" });
  await panel.getByLabel("Título", { exact: true }).fill("Lista vacía");
  await panel.getByRole("button", { name: "＋ Agregar bloque" }).click();
  await panel.getByText('Elige al menos una canción para la lista, o cambia a "por carpeta".').waitFor();
  assert.equal((await e.comando<unknown[]>("obtener_pauta")).length, 1);
  await panel.getByRole("button", { name: "Cancelar" }).click();

  await p.getByRole("button", { name: "Editar dos" }).click();
  assert.equal(await panel.getByLabel("Hora", { exact: true }).inputValue(), "21:30:00");
  await panel.getByLabel("Título", { exact: true }).fill("dos editada");
  await panel.getByLabel("Si llega la hora del siguiente bloque", { exact: true }).selectOption({ label: "Cortar de inmediato" });
  await panel.getByRole("button", { name: "💾 Guardar cambios" }).click();
  await panel.getByText("Bloque actualizado.").waitFor();
  const filas = await e.comando<{ titulo: string; modo_transicion: string; cancion_id: number }[]>("obtener_pauta");
  assert.deepEqual(
    filas.map((f) => [f.titulo, f.modo_transicion, f.cancion_id]),
    [["dos editada", "corte", e.porTitulo("dos").id]],
  );
  await e.comando("aplicar_cambios_pauta", { eliminar: filas.map((f) => (f as unknown as { id: number }).id), horas: [], nuevos: [] });
  assert.deepEqual(e.errores, []);
});

test("Agregar: una carpeta escrita a mano entra a la hora propuesta; la biblioteca por carpeta; ✕ pide confirmación; revisión del día", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (segundoLocalPagina() > 86400 - 1800) return t.skip("cerca de la medianoche no queda lugar para programar");
  const carpeta = join(e.datos, "Tanda nueva");
  mkdirSync(carpeta, { recursive: true });
  for (const [n, hz] of [["a1", 300], ["a2", 350], ["a3", 400]] as const) tono(join(carpeta, `${n}.wav`), 6, hz);
  const p = await e.abrir();
  await p.getByRole("button", { name: "＋ Agregar", exact: true }).click();
  const dialogo = p.getByRole("dialog", { name: "Agregar a la Lista de Programación" });
  await dialogo.waitFor();
  // Entry well ahead, so the proposal of the next opening can be checked.
  await dialogo.getByLabel("Hora de entrada", { exact: true }).fill("23:30:00");
  await dialogo.getByRole("button", { name: "📁 Elegir carpetas" }).click();
  const pedido = p.getByRole("dialog", { name: "Elige una o varias carpetas con música" });
  await pedido.getByRole("textbox").fill(carpeta);
  await pedido.getByRole("button", { name: "Aceptar" }).click();
  await dialogo.waitFor({ state: "detached" });
  await esperarIgual(async () => limpio(await titulosLista(p)), ["a1", "a2", "a3"]);
  const filas = await e.comando<{ hora: string; duracion: number }[]>("obtener_pauta");
  assert.equal(filas[0].hora, "23:30:00");
  const u = filas[2];
  const [h, m, s] = u.hora.split(":").map(Number);
  const fin = h * 3600 + m * 60 + s + Math.round(u.duracion);
  const esperada = [Math.floor(fin / 3600), Math.floor(fin / 60) % 60, fin % 60].map((n) => String(n).padStart(2, "0")).join(":");

  await p.getByRole("button", { name: "🔁 Reglas" }).click();
  const revision = p.getByRole("dialog", { name: "🔁 Revisión de la programación de hoy" });
  await revision.getByText(/^(✅ Las 3 canciones que faltan por sonar hoy cumplen|De 3 canciones que faltan por sonar hoy)/).waitFor();
  await revision.getByRole("button", { name: "Entendido" }).click();

  // The next opening proposes the end of what was just added.
  await p.getByRole("button", { name: "＋ Agregar", exact: true }).click();
  assert.equal(await dialogo.getByLabel("Hora de entrada", { exact: true }).inputValue(), esperada);
  await dialogo.getByRole("button", { name: /📁 Por carpeta/ }).click();
  const caja = dialogo.locator(".carpetas-agregar li", { hasText: "Tanda nueva" });
  await caja.getByText(/3 canciones · 0:18 ·/).waitFor();
  await caja.getByRole("button", { name: "Abrir" }).click();
  await dialogo.getByRole("button", { name: "Quitar a2 de la biblioteca" }).click();
  assert.ok((await e.comando<CancionImportada[]>("obtener_biblioteca")).some((c) => c.titulo === "a2"));
  await dialogo.getByRole("button", { name: "✅ Sí, quitar" }).click();
  await esperarIgual(async () => (await e.comando<CancionImportada[]>("obtener_biblioteca")).some((c) => c.titulo === "a2"), false);
  await e.foto("pauta-agregar");
  await dialogo.getByRole("button", { name: "Cerrar" }).click();
  assert.deepEqual(e.errores, []);
});

test("el menú de la canción, la pantalla Playlist y la IA sin API key en el panel", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (segundoLocalPagina() > 86400 - 1800) return t.skip("cerca de la medianoche no queda lugar para una fila futura");
  const p = await e.abrir();
  await fila(hora(900), "tres");
  const tabla = p.getByRole("table", { name: "Lista de Programación" });
  await tabla.getByText("tres").first().click({ button: "right" });
  const menu = p.getByRole("menu", { name: "Menú de tres" });
  await menu.getByRole("menuitem", { name: /⏭ Poner siguiente/ }).waitFor();
  await menu.getByRole("menuitem", { name: /🎧 Escuchar sin poner al aire/ }).waitFor();
  await p.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  // A plain click opens it too, a moment later.
  await tabla.getByText("tres").first().click();
  await menu.waitFor();
  await p.mouse.click(5, 5);
  await menu.waitFor({ state: "detached" });

  await p.getByRole("navigation", { name: "Menú" }).getByRole("button", { name: "Playlist" }).click();
  await p.getByText("Sin programación en curso ahora mismo.").waitFor();
  await p.getByText(/^En cola \(\d+\)$/).waitFor();
  await p.getByRole("table", { name: "En cola" }).getByText("tres").waitFor();

  const panel = p.locator(".panel-programacion");
  await panel.getByRole("tab", { name: "IA - Programación Inteligente" }).click();
  await panel.getByText("🔒 IA desactivada").waitFor();
  await panel.getByRole("button", { name: "✦ Poner mi API key" }).waitFor();
  await panel.getByRole("tab", { name: "Texto a Playlist" }).click();
  await panel.getByText("Aún no construido (próxima fase) — no queremos fingir esta función todavía.").waitFor();
  assert.deepEqual(e.errores, []);
});

// The change falls after the page's first read of the running order and before its event stream
// opens: the page must still end up showing it, with no later change to prompt a reload.
test("una fila creada entre la primera lectura y la apertura de los avisos aparece sin otro cambio", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (segundoLocalPagina() > 86400 - 3600) return t.skip("cerca de la medianoche no queda lugar para una fila futura");
  const q = await e.contexto.newPage();
  e.seguirErrores(q);
  let leida!: () => void;
  const primeraLectura = new Promise<void>((ok) => (leida = ok));
  await q.route("**/api/events", async (r) => {
    await primeraLectura;
    await r.continue();
  });
  let primera = true;
  await q.route("**/api/cmd/obtener_pauta", async (r) => {
    if (!primera) return r.continue();
    primera = false;
    const respuesta = await r.fetch();
    await fila(hora(1800), "dos", { titulo: "Llegó en el hueco" });
    await r.fulfill({ response: respuesta });
    leida();
  });
  await q.goto(e.urlPagina);
  await q.getByRole("table", { name: "Lista de Programación" }).getByText("Llegó en el hueco").waitFor({ timeout: 20000 });
  await q.close();
  assert.deepEqual(e.errores, []);
});

// A station with 50,000 songs: the page must stay small and quick to use. The songs go straight into
// the program's own database file (importing that many real files would take the whole run).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { Entorno, esperarIgual, SIN_USUARIOS } from "./entorno.ts";

const CANCIONES = 50000;
const e = new Entorno();

before(async () => {
  await e.iniciar();
  if (!e.hayUsuarios) return;
  const sql = `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${CANCIONES})
    INSERT INTO canciones (ruta, titulo, artista, duracion) SELECT '/musica/tema' || i || '.mp3', 'Tema ' || printf('%05d', i), 'Artista ' || (i % 700), 180 + i % 60 FROM n;`;
  const r = spawnSync("sqlite3", ["-cmd", ".timeout 10000", join(e.datos, "orquil.db"), sql], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
});
after(() => e.cerrar());

test("con 50.000 canciones el formulario del panel busca la canción en vez de listarlas todas, y la agrega", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  const panel = p.locator(".panel-programacion");
  await panel.getByRole("tab", { name: "Programación Manual" }).click();
  const buscar = panel.getByLabel("Buscar: Canción de biblioteca");
  await buscar.waitFor({ timeout: 60000 });
  const elegir = panel.getByLabel("Canción de biblioteca", { exact: true });
  const opciones = () => elegir.locator("option").count();
  // A capped list (plus the "nothing chosen" entry), and a page of a few thousand nodes at most.
  assert.ok((await opciones()) <= 301, `${await opciones()} opciones`);
  assert.equal(await elegir.locator("option").first().textContent(), "— Elige una canción —");
  const nodos = await p.evaluate(() => document.getElementsByTagName("*").length);
  assert.ok(nodos < 20000, `${nodos} nodos en la página`);

  await buscar.fill("tema 49876");
  await esperarIgual(opciones, 2);
  await elegir.selectOption({ label: "Tema 49876 — Artista 176" });
  assert.equal(await panel.getByLabel("Título", { exact: true }).inputValue(), "Tema 49876");
  assert.equal(await panel.getByLabel("Artista / descripción", { exact: true }).inputValue(), "Artista 176");
  await panel.getByLabel("Hora", { exact: true }).fill("21:30:00");
  await panel.getByRole("button", { name: "＋ Agregar bloque" }).click();
  await panel.getByText("Bloque agregado a la pauta.").waitFor();
  const filas = await e.comando<{ titulo: string; cancion_id: number; ruta: string }[]>("obtener_pauta");
  assert.deepEqual(
    filas.map((f) => [f.titulo, f.cancion_id, f.ruta]),
    [["Tema 49876", 49876, "/musica/tema49876.mp3"]],
  );
  // Once added, the form starts over.
  assert.equal(await elegir.inputValue(), "");
  assert.deepEqual(e.errores, []);
});

test("con 50.000 canciones el audio de un botón de la botonera también se busca escribiendo", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = e.pagina;
  await p.locator('[data-pantalla="herramientas"]').click();
  await p.getByRole("button", { name: "Editar el botón 1" }).click();
  const elegir = p.getByRole("combobox", { name: "Audio del botón 1" });
  assert.ok((await elegir.locator("option").count()) <= 301);
  await p.getByLabel("Buscar: Audio del botón 1").fill("Tema 00042");
  await esperarIgual(() => elegir.locator("option").count(), 2);
  await elegir.selectOption({ label: "Tema 00042 · 3:42" });
  const boton = async () => JSON.parse((await e.comando<string | null>("obtener_config_app", { clave: "botonera" })) ?? "{}").bancos?.[0]?.[0]?.cancion_id;
  await esperarIgual(boton, 42);
  assert.deepEqual(e.errores, []);
});

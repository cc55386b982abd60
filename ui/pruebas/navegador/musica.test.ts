// The Música screen against the real program: a folder typed in the page's path prompt is
// imported (one with broken files too: the rest goes in and the broken ones are named),
// repetitions are found, several songs are edited at once, the song editor's marks
// are dragged, saved and read back, with pre-listening from a clicked point, the test player plays
// a typed path, and a long list is scrolled, marked and edited far down.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import type { Page, Request } from "playwright-core";
import { carpetaFotos, Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";

const e = new Entorno();
let carpeta = "";

interface Cancion {
  id: number;
  titulo: string;
  artista: string;
  album: string | null;
  duracion: number;
  cue_in: number | null;
  mix_out: number | null;
}

/** An MP3 of a sine tone with its title and artist tags, made by ffmpeg. */
function mp3(nombre: string, segundos: number, hz: number, titulo: string, artista: string, en = carpeta): void {
  const r = spawnSync(
    "ffmpeg",
    ["-v", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=${hz}:duration=${segundos}`, "-ac", "2", "-b:a", "128k", "-metadata", `title=${titulo}`, "-metadata", `artist=${artista}`, join(en, nombre)],
    { encoding: "utf8" },
  );
  assert.equal(r.status, 0, r.stderr);
}

before(async () => {
  mkdirSync(carpetaFotos, { recursive: true });
  carpeta = join(e.datos, "canciones nuevas");
  mkdirSync(carpeta, { recursive: true });
  mp3("uno.mp3", 12, 440, "Canción", "Juan");
  mp3("dos.mp3", 12, 550, "cancion!", "JUAN");
  mp3("tres.mp3", 20, 660, "Otra", "Pedro");
  await e.iniciar();
  // Pre-listening on the null device's second output, apart from the air.
  await e.comando("guardar_config_app", { clave: "microfono_config", valor: JSON.stringify({ preescucha: "nula-audifonos" }) }).catch(() => {});
});
after(() => e.cerrar());

const biblioteca = () => e.comando<Cancion[]>("obtener_biblioteca");

async function abrirMusica(): Promise<Page> {
  const p = await e.abrir();
  await p.locator('[data-pantalla="biblioteca"]').click();
  await p.getByRole("button", { name: "🎵 Agregar archivos" }).waitFor();
  return p;
}

/** Commands the page sent, with their arguments, in order. */
function seguirComandos(p: Page): { nombre: string; args: Record<string, unknown> }[] {
  const vistos: { nombre: string; args: Record<string, unknown> }[] = [];
  p.on("request", (r: Request) => {
    const u = new URL(r.url());
    if (!u.pathname.startsWith("/api/cmd/")) return;
    vistos.push({ nombre: decodeURIComponent(u.pathname.slice("/api/cmd/".length)), args: JSON.parse(r.postData() || "{}") });
  });
  return vistos;
}

test("importar escribiendo la carpeta, ver las posibles repetidas y editar varias a la vez", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await abrirMusica();
  await p.getByRole("button", { name: "📂 Importar carpeta" }).first().click();
  const pedido = p.getByRole("dialog", { name: "Escoge la carpeta con tus canciones" });
  await pedido.getByLabel("Escoge la carpeta con tus canciones").fill(carpeta);
  await pedido.getByRole("button", { name: "Aceptar" }).click();
  await p.getByText("✅ 3 canciones en la Biblioteca").waitFor({ timeout: 60000 });
  const problemas = await e.comando<unknown[]>("revisar_canciones", { ids: null });
  if (problemas.length > 0) {
    const rev = p.getByRole("dialog", { name: "🔎 Revisión de las 3 canciones que subiste" });
    await rev.getByRole("button", { name: "Entendido" }).click();
  }
  await p.getByRole("row").filter({ hasText: "Otra" }).waitFor();
  await p.getByRole("dialog", { name: "✅ ¡Listo!" }).waitFor({ state: "detached" });
  await e.foto("musica-tabla");

  await p.getByRole("button", { name: "Posibles repetidas" }).click();
  const filas = p.locator("table tbody tr");
  await esperarIgual(async () => (await filas.locator(".musica-titulo").allTextContents()).sort(), ["Canción", "cancion!"]);
  assert.equal(await filas.getByText("repetida", { exact: true }).count(), 2);

  await p.getByRole("button", { name: /^Todas/ }).click();
  await p.getByRole("checkbox", { name: "Marcar todas" }).check();
  await p.getByText("3 marcadas").waitFor();
  await p.getByRole("button", { name: "✏ Editar datos" }).click();
  const editor = p.getByRole("dialog", { name: "✏ Editar 3 canciones" });
  await editor.getByLabel("Álbum").fill("Grandes éxitos");
  await editor.getByRole("button", { name: "💾 Guardar" }).click();
  await p.getByText("✅ 3 canciones actualizadas").waitFor();
  const b = await biblioteca();
  assert.deepEqual(b.map((c) => c.album), ["Grandes éxitos", "Grandes éxitos", "Grandes éxitos"]);
  assert.deepEqual(b.map((c) => c.artista).sort(), ["JUAN", "Juan", "Pedro"]);
  assert.deepEqual(e.errores, []);
});

test("una carpeta con un archivo roto y uno vacío: entran las otras seis y se nombran los dos que no", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const mixta = join(e.datos, "carpeta con rotos");
  mkdirSync(mixta, { recursive: true });
  for (let i = 1; i <= 6; i++) mp3(`sana ${i}.mp3`, 4, 300 + 50 * i, `Sana ${i}`, "Coro", mixta);
  // Bytes that are no audio (from a fixed seed, so every run has the same), and an empty file.
  const basura = Buffer.alloc(20000);
  let x = 134;
  for (let i = 0; i < basura.length; i++) basura[i] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  writeFileSync(join(mixta, "roto.mp3"), basura);
  writeFileSync(join(mixta, "vacio.wav"), "");
  const p = await abrirMusica();
  await p.getByRole("button", { name: "📂 Importar carpeta" }).first().click();
  const pedido = p.getByRole("dialog", { name: "Escoge la carpeta con tus canciones" });
  await pedido.getByLabel("Escoge la carpeta con tus canciones").fill(mixta);
  await pedido.getByRole("button", { name: "Aceptar" }).click();
  const aviso = p.getByText("✅ 6 canciones en la Biblioteca");
  await aviso.waitFor({ timeout: 60000 });
  const texto = (await aviso.textContent()) ?? "";
  assert.match(texto, /⚠ No se importaron 2 archivos: roto\.mp3 \(No se pudo [^)]+\); vacio\.wav \(No se pudo [^)]+\)/);
  assert.doesNotMatch(texto, /Error al importar/);
  const nuevas = (await biblioteca()).filter((c) => c.titulo.startsWith("Sana "));
  if ((await e.comando<unknown[]>("revisar_canciones", { ids: nuevas.map((c) => c.id) })).length > 0) {
    await p.getByRole("dialog", { name: "🔎 Revisión de las 6 canciones que subiste" }).getByRole("button", { name: "Entendido" }).click();
  }
  const titulos = async () => (await p.locator("table tbody tr .musica-titulo").allTextContents()).filter((x) => x.startsWith("Sana ")).sort();
  await esperarIgual(titulos, ["Sana 1", "Sana 2", "Sana 3", "Sana 4", "Sana 5", "Sana 6"]);
  await e.foto("musica-carpeta-con-rotos");
  assert.deepEqual(e.errores, []);
});

test("el editor: arrastrar el inicio y la mezcla, guardar, leerlo de vuelta y pre-escuchar desde un clic", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if ((await biblioteca()).length === 0) await e.comando("importar_rutas", { rutas: [carpeta] });
  const otra = (await biblioteca()).find((c) => c.titulo === "Otra")!;
  const p = await abrirMusica();
  const comandos = seguirComandos(p);
  await p.getByRole("row").filter({ hasText: "Otra" }).getByRole("button", { name: "🎚" }).click();
  const editor = p.getByRole("dialog", { name: "🎚 Editor · Otra — Pedro" });
  const onda = editor.getByRole("img", { name: "Dibujo del sonido" });
  const caja = (await onda.boundingBox())!;
  const d = otra.duracion;
  const xDe = (seg: number) => caja.x + (seg / d) * caja.width;
  const y = caja.y + caja.height * 0.2;
  const inicio = editor.getByLabel("Inicio", { exact: true });
  const mezcla = editor.getByLabel("Entra la siguiente");

  // The start mark is grabbed a few pixels off, anywhere along its height, and its field follows.
  const desde = Number(await inicio.inputValue());
  await p.mouse.move(xDe(desde) + 3, caja.y + caja.height * 0.9);
  await p.mouse.down();
  await p.mouse.move(xDe(d * 0.25), y, { steps: 5 });
  await p.mouse.up();
  await esperarIgual(async () => Math.abs(Number(await inicio.inputValue()) - d * 0.25) < 0.3, true);

  // A mix point set by number, then dragged.
  await mezcla.fill(String(Math.round(d * 0.8)));
  await p.mouse.move(xDe(Math.round(d * 0.8)) - 2, y);
  await p.mouse.down();
  await p.mouse.move(xDe(d * 0.7), y, { steps: 5 });
  await p.mouse.up();
  await esperarIgual(async () => Math.abs(Number(await mezcla.inputValue()) - d * 0.7) < 0.3, true);
  const puestos = { ini: Number(await inicio.inputValue()), mix: Number(await mezcla.inputValue()) };

  await editor.getByRole("button", { name: "💾 Guardar en ORQUIL" }).click();
  await editor.getByText("✅ Puntos guardados en ORQUIL. Se usan desde la próxima vez que suene.").waitFor();
  const guardada = (await biblioteca()).find((c) => c.id === otra.id)!;
  assert.ok(Math.abs(guardada.cue_in! - puestos.ini) < 0.06, `cue_in ${guardada.cue_in} ≠ ${puestos.ini}`);
  assert.ok(Math.abs(guardada.mix_out! - puestos.mix) < 0.06, `mix_out ${guardada.mix_out} ≠ ${puestos.mix}`);

  // A click away from every mark moves the cursor; listening starts there.
  await p.mouse.click(xDe(d * 0.5), y);
  await editor.getByText(/^Cursor: 0:1[0-1]\.\d$/).waitFor();
  await editor.getByRole("button", { name: "▶ Escuchar desde el cursor" }).click();
  await esperarIgual(async () => comandos.some((c) => c.nombre === "preescuchar" && Math.abs(Number(c.args.desde) - d * 0.5) < 0.3), true);
  await e.foto("musica-editor");
  await editor.getByRole("button", { name: "Cerrar" }).click();
  await esperarIgual(async () => comandos.some((c) => c.nombre === "detener_preescucha"), true);
  assert.deepEqual(e.errores, []);
});

test("una voz hecha en la computadora se escucha, se guarda en Música y va a la botonera", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await abrirMusica();
  const comandos = seguirComandos(p);
  await p.getByRole("button", { name: "🗣 Crear voz" }).click();
  const voz = p.getByRole("dialog", { name: "🗣 Crear audio con voz" });
  const crear = voz.getByRole("button", { name: "🎧 Crear y escuchar" });
  assert.equal(await crear.isDisabled(), true);
  await voz.getByLabel("Texto que va a decir la voz").fill("Buenos días, esto es una prueba de la emisora.");
  await voz.getByLabel("Nombre del audio").fill("Prueba de voz");
  await crear.click();
  await voz.getByText(/^✅ Listo: \d+\.\d s$/).waitFor({ timeout: 60000 });
  await esperarIgual(async () => comandos.some((c) => c.nombre === "preescuchar"), true);
  await voz.getByRole("button", { name: "💾 Guardar en Música" }).click();
  await voz.getByRole("button", { name: "✅ En Música → Voces IA" }).waitFor();
  await esperarIgual(async () => (await biblioteca()).filter((c) => c.titulo === "Prueba de voz").length, 1);
  await voz.getByRole("button", { name: "🎛 A la botonera" }).click();
  await p.getByText("🎛 Puesto en el botón 1 de la botonera.").waitFor();
  await e.foto("musica-voz");
  // Saved once: the board reuses the song already in Música.
  assert.equal(comandos.filter((c) => c.nombre === "guardar_voz_en_musica").length, 1);
  assert.deepEqual(e.errores, []);
});

test("el reproductor de prueba toca una ruta escrita con el reproductor manual: tocar, pausa, seguir y detener", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const suelta = join(e.datos, "prueba suelta.mp3");
  const r = spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=500:duration=40", "-ac", "2", "-b:a", "64k", suelta], { encoding: "utf8" });
  assert.equal(r.status, 0, r.stderr);
  // No pre-listen output: the test goes to the air.
  await e.comando("guardar_config_app", { clave: "microfono_config", valor: JSON.stringify({}) });
  const p = await abrirMusica();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  const comandos = seguirComandos(p);
  const enviados = () => comandos.filter((c) => /^(reproducir|pausar|reanudar|detener)_audio$/.test(c.nombre)).map((c) => c.nombre);
  await p.getByText("Más opciones (importar escribiendo la ruta, reproductor de prueba)").click();
  const prueba = p.getByRole("group", { name: "Reproductor de prueba" });
  await prueba.getByRole("button", { name: "▶ Tocar" }).click();
  await prueba.getByText("Escribe la ruta de un archivo primero.").waitFor();
  await prueba.getByLabel("Ruta del archivo").fill(suelta);
  await prueba.getByRole("button", { name: "▶ Tocar" }).click();
  await prueba.getByText("▶ Sonando: prueba suelta.mp3").waitFor();
  const insignia = p.locator(".insignia-aire");
  await esperarIgual(async () => insignia.textContent(), "ON AIR");
  // The play carries its record for the program to write, and names no row of the order.
  const { ruta, ganancia, inicio, fila_id } = comandos.find((c) => c.nombre === "reproducir_audio")?.args as Record<string, unknown>;
  assert.deepEqual({ ruta, ganancia, inicio, fila_id }, { ruta: suelta, ganancia: 1, inicio: 0, fila_id: null });

  // The player's own pause: the bottom bar shows the same player paused; "▶ Tocar" resumes it.
  await prueba.getByRole("button", { name: "⏸ Pausar" }).click();
  await prueba.getByText("⏸ En pausa: prueba suelta.mp3").waitFor();
  assert.equal(await p.getByRole("button", { name: "Pausa", exact: true }).getAttribute("aria-pressed"), "true");
  await prueba.getByRole("button", { name: "▶ Tocar" }).click();
  await prueba.getByText("▶ Sonando: prueba suelta.mp3").waitFor();
  assert.deepEqual(enviados(), ["reproducir_audio", "pausar_audio", "reanudar_audio"]);
  await esperarIgual(
    async () => (await e.comando<{ titulo: string; origen: string }[]>("obtener_historial", { fecha: new Date().toLocaleDateString("en-CA", { timeZone: "America/Santo_Domingo" }) })).filter((h) => h.titulo === "prueba suelta.mp3").map((h) => h.origen),
    ["manual"],
  );

  // Inicio's card shows what the manual player plays.
  await p.locator('[data-pantalla="dashboard"]').click();
  await esperarIgual(async () => p.locator('[data-tarjeta="envivo"] .titulo-tarjeta').textContent(), "prueba suelta.mp3");
  await p.locator('[data-pantalla="biblioteca"]').click();
  await p.getByText("Más opciones (importar escribiendo la ruta, reproductor de prueba)").click();
  await prueba.getByRole("button", { name: "⏹ Detener" }).click();
  await esperarIgual(async () => insignia.textContent(), "OFF AIR");
  assert.equal(enviados().at(-1), "detener_audio");
  assert.deepEqual(e.errores, []);
});

/**
 * The titles the operator sees in the song table, top to bottom, read from what is painted at
 * points down the title column of its visible part (null where a point shows no song row), and a
 * point in the middle of that part.
 */
function alaVista(p: Page): Promise<{ titulos: (string | null)[]; x: number; y: number }> {
  return p.evaluate(() => {
    const cuerpo = document.querySelector("table.musica-tabla tbody")!;
    const columna = [...document.querySelectorAll("table.musica-tabla th")].find((th) => (th.textContent ?? "").startsWith("Título"))!.getBoundingClientRect();
    let arriba = Math.max(0, document.querySelector("table.musica-tabla thead")!.getBoundingClientRect().bottom);
    let abajo = window.innerHeight;
    for (let e = cuerpo.parentElement; e; e = e.parentElement) {
      if (getComputedStyle(e).overflowY === "visible") continue;
      const r = e.getBoundingClientRect();
      arriba = Math.max(arriba, r.top);
      abajo = Math.min(abajo, r.bottom);
    }
    const c = cuerpo.getBoundingClientRect();
    arriba = Math.max(arriba, c.top);
    abajo = Math.min(abajo, c.bottom);
    const titulos: (string | null)[] = [];
    for (let y = arriba + 2; y < abajo - 2; y += 8) {
      const fila = document.elementFromPoint(columna.left + 20, y)?.closest("tr");
      const t = fila?.querySelector(".musica-titulo")?.textContent ?? null;
      if (titulos.length === 0 || titulos[titulos.length - 1] !== t) titulos.push(t);
    }
    return { titulos, x: columna.left + 20, y: (arriba + abajo) / 2 };
  });
}

/** Scrolls the song table with the mouse wheel until `titulo` shows; then what shows must be a run of the list. */
async function desplazarHasta(p: Page, titulo: string, numeros: (t: string | null) => number): Promise<void> {
  const limite = Date.now() + 30000;
  let v = await alaVista(p);
  while (!v.titulos.includes(titulo)) {
    assert.ok(Date.now() < limite, `${titulo} no apareció; a la vista: ${v.titulos.join(", ")}`);
    await p.mouse.move(v.x, v.y);
    await p.mouse.wheel(0, 500);
    await p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    v = await alaVista(p);
  }
  const vistos = v.titulos;
  // What shows is a run of consecutive songs of the sorted list, with no blank in between.
  const n = vistos.map(numeros);
  assert.ok(n.length > 5, `muy pocas filas a la vista: ${vistos.join(", ")}`);
  assert.deepEqual(n, n.map((_, i) => n[0] + i), `a la vista: ${vistos.join(", ")}`);
}

test("una lista larga filtrada se recorre con la rueda; una canción de muy abajo se marca y se edita", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const larga = join(e.datos, "lista larga");
  mkdirSync(larga, { recursive: true });
  // 450 songs that match the search among 30 that do not.
  for (let i = 1; i <= 450; i++) tono(join(larga, `Tema ${String(i).padStart(3, "0")}.wav`), 1, 440);
  for (let i = 1; i <= 30; i++) tono(join(larga, `Relleno ${i}.wav`), 1, 440);
  await e.comando("importar_rutas", { rutas: [larga] });
  const p = await abrirMusica();
  await p.getByRole("searchbox", { name: "Buscar", exact: true }).fill("tema");
  const numero = (t: string | null) => (t && /^Tema \d{3}$/.test(t) ? Number(t.slice(5)) : NaN);

  await desplazarHasta(p, "Tema 250", numero);
  await p.getByRole("button", { name: "Mostrar más (150 restantes)" }).click();
  await desplazarHasta(p, "Tema 440", numero);

  const fila = p.getByRole("row").filter({ has: p.getByText("Tema 440", { exact: true }) });
  await fila.getByRole("checkbox", { name: "Marcar Tema 440" }).focus();
  await p.keyboard.press("Space");
  await p.getByText("1 marcada", { exact: true }).waitFor();
  await fila.getByRole("button", { name: "✏" }).click();
  const datos = p.getByRole("dialog", { name: "✏ Datos de la canción" });
  await datos.getByLabel("Álbum").fill("Muy abajo");
  await datos.getByRole("button", { name: "💾 Guardar" }).click();
  await p.getByText("✅ Datos de la canción guardados").waitFor();
  const guardadas = (await biblioteca()).filter((c) => c.album === "Muy abajo").map((c) => c.titulo);
  assert.deepEqual(guardadas, ["Tema 440"]);

  // The header box marks the whole filtered list, rows not drawn included.
  await p.getByRole("checkbox", { name: "Marcar todas" }).check();
  await p.getByText("450 marcadas", { exact: true }).waitFor();
  await desplazarHasta(p, "Tema 450", numero);
  assert.equal(await p.getByRole("checkbox", { name: "Marcar Tema 450" }).isChecked(), true);
  await e.foto("musica-lista-larga");
  assert.deepEqual(e.errores, []);
});

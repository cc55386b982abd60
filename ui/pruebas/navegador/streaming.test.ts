// Streaming from the page to a real icecast2 on this machine: a wrong password and its diagnosis,
// then on line with a listener, and off again from the world button; the password never reaches
// the data folder in the clear.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { archivosConTexto, Entorno, esperarIgual, SIN_USUARIOS } from "./entorno.ts";
import { CLAVE_FUENTE, hayIcecast, Icecast } from "./icecast.ts";

// The sealing key goes to the user's config folder: a temporary one for this suite.
const config = mkdtempSync(join(tmpdir(), "orquil-config-"));
process.env.XDG_CONFIG_HOME = config;
const e = new Entorno();
const ice = new Icecast();
const hay = hayIcecast();

before(async () => {
  if (!hay) return;
  await ice.iniciar();
  await e.iniciar();
});
after(async () => {
  await e.cerrar();
  ice.cerrar();
  rmSync(config, { recursive: true, force: true });
});

test("una cuenta de streaming: contraseña mala y su diagnóstico, EN LÍNEA con un oyente, y apagada con el mundito", async (t) => {
  if (!hay) return t.skip("falta icecast2 (bash scripts/instalar.sh)");
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  const mundo = p.locator(".cab-mundo");
  await esperarIgual(async () => mundo.getAttribute("title"), "Streaming sin configurar: clic para configurarlo");
  // The side panel's system status follows the same state as the header.
  const lineaEstado = async () => (await p.locator('[data-bloque="estado"] div', { hasText: /^Streaming:/ }).textContent())?.trim();
  await esperarIgual(lineaEstado, "Streaming: Apagado");
  await mundo.click();
  await p.getByRole("button", { name: "＋ Agregar streaming" }).click();
  await p.getByLabel("Nombre para reconocerlo en la lista").fill("Prueba");
  // An address pasted from the browser's bar: its port goes to "Puerto", the host stays.
  await p.getByLabel("Servidor (dirección o IP)").fill(`http://127.0.0.1:${ice.puerto}/admin`);
  await p.getByLabel("Servidor (dirección o IP)").blur();
  assert.equal(await p.getByLabel("Puerto").inputValue(), String(ice.puerto));
  await p.getByLabel("Punto de montaje").fill("/orquil");
  await p.getByLabel("Contraseña de la fuente (source)").fill("no-es-esta");
  await p.getByLabel("Reconectar solo si se cae la conexión").uncheck();
  await p.getByRole("button", { name: "💾 Guardar y conectar" }).click();
  const tarjeta = p.locator(".streaming-cuenta");
  await tarjeta.locator(".streaming-estado").getByText("contraseña", { exact: false }).waitFor({ timeout: 20000 });
  await esperarIgual(async () => mundo.textContent(), "🌐ERROR");
  await esperarIgual(lineaEstado, "Streaming: Con error");
  await tarjeta.getByRole("button", { name: "📊 Diagnóstico" }).click();
  await tarjeta.getByText("El servidor no acepta la contraseña").waitFor();
  await tarjeta.getByText("Mala", { exact: false }).first().waitFor();
  await e.foto("streaming-diagnostico");

  await tarjeta.getByRole("button", { name: "✏ Editar" }).click();
  assert.equal(await p.getByLabel("Servidor (dirección o IP)").inputValue(), "127.0.0.1");
  await p.getByLabel("Contraseña de la fuente (source)").fill(CLAVE_FUENTE);
  await p.getByRole("button", { name: "💾 Guardar y conectar" }).click();
  await esperarIgual(async () => mundo.textContent(), "🌐EN LÍNEA", 20000);
  await esperarIgual(async () => ice.montado("/orquil"), true);
  await tarjeta.locator(".streaming-estado").getByText("EN LÍNEA ·", { exact: false }).waitFor();
  await esperarIgual(lineaEstado, "Streaming: OK");

  // A listener on the mount shows at the next count (every 20 s).
  const oyente = new AbortController();
  const r = await fetch(`http://127.0.0.1:${ice.puerto}/orquil`, { signal: oyente.signal });
  const lector = r.body!.getReader();
  const leyendo = (async () => {
    try {
      for (;;) if ((await lector.read()).done) break;
    } catch {
      /* aborted */
    }
  })();
  const insignia = p.locator('[data-prueba="oyentes"]');
  await esperarIgual(async () => insignia.locator(".cab-oyentes-numero").textContent(), "1", 45000);
  await insignia.getByText("Pico de hoy: 1").waitFor();
  assert.match((await insignia.getAttribute("title")) ?? "", /^Prueba: 1 oyente/);
  await e.foto("streaming-en-linea");
  oyente.abort();
  await leyendo;

  await mundo.click();
  await esperarIgual(async () => mundo.textContent(), "🌐STREAMING");
  await esperarIgual(async () => ice.montado("/orquil"), false);
  await insignia.getByText("Sin transmitir").waitFor();
  await esperarIgual(lineaEstado, "Streaming: Apagado");

  // The page reads back its own document; the disk holds only the sealed text.
  const doc = JSON.parse(await e.comando<string>("obtener_config_app", { clave: "streaming_config" }));
  assert.equal(doc[0].clave, CLAVE_FUENTE);
  assert.deepEqual(archivosConTexto(e.datos, CLAVE_FUENTE), [], "the data folder holds the secret in the clear");
  assert.deepEqual(e.errores, []);
});

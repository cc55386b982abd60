// The settings pages against the real program: the AI page talking to an OpenAI-style provider
// faked on 127.0.0.1, and the first-run welcome on a fresh data folder.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { archivosConTexto, Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";

const config = mkdtempSync(join(tmpdir(), "orquil-config-"));
process.env.XDG_CONFIG_HOME = config;
const CLAVE = "sk-prueba-5521-secreta";

// The provider: its model list and one short chat answer; it remembers the authorisation it saw.
const autorizaciones: string[] = [];
let proveedor: Server;
let urlProveedor = "";

const e = new Entorno();
e.conBienvenida = true;

before(async () => {
  proveedor = createServer((req, res) => {
    autorizaciones.push(String(req.headers.authorization ?? ""));
    let cuerpo = "";
    req.on("data", (c) => (cuerpo += c));
    req.on("end", () => {
      res.setHeader("Content-Type", "application/json");
      if (req.method === "GET" && req.url === "/v1/models") res.end(JSON.stringify({ object: "list", data: [{ id: "modelo-b" }, { id: "modelo-a" }] }));
      else if (req.method === "POST" && req.url === "/v1/chat/completions")
        res.end(JSON.stringify({ choices: [{ message: { role: "assistant", content: "OK" } }], usage: { prompt_tokens: 5, completion_tokens: 1 } }));
      else {
        res.statusCode = 404;
        res.end("{}");
      }
    });
  });
  await new Promise<void>((ok) => proveedor.listen(0, "127.0.0.1", ok));
  const a = proveedor.address();
  urlProveedor = `http://127.0.0.1:${typeof a === "object" && a ? a.port : 0}/v1`;
  await e.iniciar();
});
after(async () => {
  await e.cerrar();
  proveedor.close();
  rmSync(config, { recursive: true, force: true });
});

test("la bienvenida en una carpeta nueva: cada elección se guarda, la música entra y al terminar queda hecha", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const musica = mkdtempSync(join(e.datos, "musica-"));
  tono(join(musica, "una.wav"), 3, 440);
  tono(join(musica, "dos.wav"), 3, 550);
  const p = await e.abrir();
  const d = p.getByRole("dialog", { name: "Bienvenido a ORQUIL Automatización" });
  await d.getByText("Paso 1 de 7: Tu emisora").waitFor();
  await d.getByLabel("¿Cómo se llama tu emisora?").fill("  Radio Prueba  ");
  await d.getByRole("button", { name: "Siguiente →" }).click();
  await esperarIgual(() => e.comando("obtener_config_app", { clave: "emisora_nombre" }), "Radio Prueba");
  await d.getByText("Paso 2 de 7: Cómo trabaja").waitFor();
  assert.equal(await d.getByRole("button", { name: "Siguiente →" }).isDisabled(), true);
  await d.getByRole("button", { name: /⚙ Sola \(automática\)/ }).click();
  await esperarIgual(async () => JSON.parse((await e.comando<string>("obtener_config_app", { clave: "bienvenida" })) ?? "{}").trabajo, "sola");
  await d.getByRole("button", { name: "Siguiente →" }).click();
  await d.getByRole("button", { name: /🚫 No, sin IA/ }).click();
  await d.getByRole("button", { name: "Siguiente →" }).click();
  await d.getByText("Paso 4 de 7: Tu música").waitFor();
  await d.getByRole("button", { name: "📁 Escoger la carpeta de la música" }).click();
  const ruta = p.getByRole("textbox", { name: "Carpeta de la música" });
  await ruta.fill(musica);
  await p.getByRole("dialog", { name: "Carpeta de la música" }).getByRole("button", { name: "Aceptar" }).click();
  await d.getByText(`✅ 2 canciones traídas de ${musica}`).waitFor({ timeout: 30000 });
  await d.getByRole("button", { name: "Saltar este paso" }).click();
  await d.getByText("Paso 5 de 7: Sonido").waitFor();
  await d.getByRole("button", { name: "Saltar este paso" }).click();
  await d.getByRole("button", { name: "Lo hago después" }).click();
  await d.getByText("Emisora: Radio Prueba").waitFor();
  await d.getByText("Trabaja: sola (automática)").waitFor();
  await d.getByText("Inteligencia Artificial: no").waitFor();
  await d.getByText("Música: 2 canciones").waitFor();
  await e.foto("bienvenida-listo");
  await d.getByRole("button", { name: "Empezar" }).click();
  await d.waitFor({ state: "detached" });
  await p.getByText("✅ Listo. Cuando quieras cambiar algo, está en Configuración.").waitFor();
  assert.deepEqual(JSON.parse(await e.comando<string>("obtener_config_app", { clave: "bienvenida" })), { hecha: true, trabajo: "sola", ia: false });
  // Today's running order is empty: the station stays in manual.
  await p.getByRole("button", { name: "Manual", exact: false }).first().waitFor();
  assert.equal(await p.locator('button[aria-pressed="true"]', { hasText: "Automático" }).count(), 0);
  // Without AI the AI and voice cards are gone, and the program card still offers AI.
  await p.locator('[data-pantalla="ajustes"]').click();
  await p.getByText("Escoge qué quieres configurar.").waitFor();
  assert.equal(await p.locator('[data-tarjeta="ia"]').count(), 0);
  assert.equal(await p.locator('[data-tarjeta="voces"]').count(), 0);
  await p.locator('[data-tarjeta="programa"]').click();
  await p.getByRole("button", { name: "✦ Sí, uso IA" }).click();
  await esperarIgual(async () => JSON.parse(await e.comando<string>("obtener_config_app", { clave: "bienvenida" })).ia, true);
  assert.deepEqual(e.errores, []);
});

test("la página de IA con un proveedor compatible con OpenAI: link, clave como Bearer, modelos y prueba de conexión", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = e.pagina;
  await p.locator('[data-pantalla="ajustes"]').click();
  if (await p.getByRole("button", { name: "← Configuración" }).isVisible()) await p.getByRole("button", { name: "← Configuración" }).click();
  await p.locator('[data-tarjeta="ia"]').click();
  await p.getByRole("button", { name: "Otro compatible con OpenAI" }).click();
  await esperarIgual(async () => JSON.parse((await e.comando<string>("obtener_config_app", { clave: "ia_proveedor" })) ?? "{}").proveedor, "otro");
  await p.getByLabel("Link del servidor").fill(urlProveedor);
  await p.getByLabel("Link del servidor").blur();
  await esperarIgual(async () => JSON.parse(await e.comando<string>("obtener_config_app", { clave: "ia_proveedor" })).url, urlProveedor);
  const campo = p.getByLabel(/API key de Otro compatible con OpenAI/);
  await campo.fill(CLAVE);
  await p.getByRole("main").getByRole("button", { name: "💾 Guardar" }).click();
  await p.getByText("✅ API key guardada en esta computadora.").waitFor();
  assert.equal(await campo.inputValue(), "");
  assert.equal(await campo.getAttribute("type"), "password");
  await p.getByRole("button", { name: "Otro compatible con OpenAI ✓" }).waitFor();
  await p.getByRole("button", { name: "📋 Traer los modelos" }).click();
  await p.getByText("✅ 2 modelos encontrados. Escoge uno.").waitFor();
  assert.ok(autorizaciones.includes(`Bearer ${CLAVE}`), "the key goes to the provider as Bearer");
  await p.getByLabel("Modelo", { exact: true }).selectOption("modelo-b");
  await esperarIgual(async () => JSON.parse(await e.comando<string>("obtener_config_app", { clave: "ia_proveedor" })).modelo, "modelo-b");
  await p.getByRole("button", { name: "🔌 Probar conexión" }).click();
  await p.getByText(/^✅ Conectado: modelo-b respondió en \d+\.\d s$/).waitFor({ timeout: 30000 });
  await p.getByLabel("Avisar al llegar al").fill("5");
  await p.getByLabel("Avisar al llegar al").blur();
  await esperarIgual(async () => JSON.parse((await e.comando<string>("obtener_config_app", { clave: "ia_limites" })) ?? "{}").aviso, 10);
  await e.foto("ajustes-ia");
  assert.deepEqual(archivosConTexto(e.datos, CLAVE), [], "the data folder holds the secret in the clear");
  assert.deepEqual(e.errores, []);
});

test("lo que hizo la IA: deshacer pide confirmación y borra la lista que había creado", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const listas = await e.comando<{ id: number; nombre: string }[]>("crear_lista_reproduccion", { nombre: "Mañana alegre" });
  const id = listas.find((l) => l.nombre === "Mañana alegre")!.id;
  await e.comando("anotar_ia_registro", { usuario: "Admin", herramienta: "crear_lista", detalle: 'Creó la lista "Mañana alegre"', deshacer: JSON.stringify({ tipo: "lista_borrar", id }) });
  const p = e.pagina;
  await p.getByRole("button", { name: "↻ Actualizar" }).click();
  const entrada = p.locator(".registro-ia", { hasText: 'Creó la lista "Mañana alegre"' });
  await entrada.getByRole("button", { name: "↩ Deshacer" }).click();
  await entrada.getByRole("button", { name: "No" }).click();
  assert.equal((await e.comando<{ id: number }[]>("obtener_listas_reproduccion")).some((l) => l.id === id), true);
  await entrada.getByRole("button", { name: "↩ Deshacer" }).click();
  await entrada.getByRole("button", { name: "↩ Sí, deshacer" }).click();
  await entrada.getByText("↩ deshecho").waitFor();
  assert.equal((await e.comando<{ id: number }[]>("obtener_listas_reproduccion")).some((l) => l.id === id), false);
  assert.deepEqual(e.errores, []);
});

test("voces con IA: la voz de esta computadora, y la clave de Azure guardada sellada y nunca mostrada", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const CLAVE_AZURE = "azure-clave-8842-secreta";
  const p = e.pagina;
  await p.locator('[data-pantalla="ajustes"]').click();
  if (await p.getByRole("button", { name: "← Configuración" }).isVisible()) await p.getByRole("button", { name: "← Configuración" }).click();
  // Nothing chosen yet: the card and the page name the provider that will really speak.
  const quien = (await e.comando<{ proveedor: string }>("estado_voz")).proveedor;
  const [titulo, enTarjeta] = {
    local: ["💻 Voz de esta computadora", "Voz de esta computadora"],
    azure: ["🔑 Mi clave de Microsoft Azure", "Mi clave de Azure"],
    talleresondia: ["💳 Crédito de Talleres Ondia", "Crédito de Talleres Ondia"],
  }[quien]!;
  await p.locator('[data-tarjeta="voces"]', { hasText: `${enTarjeta} · Ramona` }).waitFor();
  await p.locator('[data-tarjeta="voces"]').click();
  await p.getByText("Las voces están listas").waitFor();
  await esperarIgual(async () => p.getByRole("button", { name: new RegExp(titulo) }).getAttribute("aria-pressed"), "true");
  assert.equal(await p.getByRole("button", { name: /💳 Crédito de Talleres Ondia/ }).getAttribute("aria-pressed"), String(quien === "talleresondia"));
  if (quien !== "talleresondia") assert.equal(await p.getByText(/no configurado/).count(), 0);
  const voz = async () => JSON.parse((await e.comando<string | null>("obtener_config_app", { clave: "voz_config" })) ?? "{}");
  await p.getByRole("button", { name: /💻 Voz de esta computadora/ }).click();
  await esperarIgual(async () => (await voz()).proveedor, "local");
  // The page's own button opens the voice dialog of the library screens.
  await p.getByRole("button", { name: "🗣 Crear un audio" }).click();
  await p.getByRole("dialog", { name: "🗣 Crear audio con voz" }).waitFor();
  await p.getByRole("dialog", { name: "🗣 Crear audio con voz" }).getByRole("button", { name: "Cerrar", exact: true }).click();
  await p.getByRole("dialog", { name: "🗣 Crear audio con voz" }).waitFor({ state: "detached" });
  await p.getByRole("button", { name: /🔑 Mi clave de Microsoft Azure/ }).click();
  await esperarIgual(async () => (await voz()).proveedor, "azure");
  const campo = p.getByLabel(/Clave de tu recurso de Voz de Azure/);
  assert.equal(await campo.getAttribute("type"), "password");
  await campo.fill(CLAVE_AZURE);
  await p.getByRole("main").getByRole("button", { name: "💾 Guardar" }).click();
  await p.getByText("✅ Clave de Azure guardada (cifrada en esta computadora).").waitFor();
  assert.equal(await campo.inputValue(), "");
  await p.getByText("Clave de tu recurso de Voz de Azure (✅ guardada — pega otra para cambiarla)").waitFor();
  await e.foto("ajustes-voces");
  // Saying "no AI" on the program card takes the AI tab out of the side panel.
  const pestana = (n: string) => p.getByRole("tab", { name: n });
  await pestana("IA - Programación Inteligente").click();
  await p.getByRole("button", { name: "← Configuración" }).click();
  await p.locator('[data-tarjeta="programa"]').click();
  await p.getByRole("button", { name: "🚫 No uso IA" }).click();
  await esperarIgual(async () => pestana("IA - Programación Inteligente").count(), 0);
  assert.equal(await pestana("Programación Manual").getAttribute("aria-selected"), "true");
  await p.getByRole("button", { name: "✦ Sí, uso IA" }).click();
  assert.deepEqual(archivosConTexto(e.datos, CLAVE_AZURE), [], "the data folder holds the secret in the clear");
  assert.deepEqual(e.errores, []);
});

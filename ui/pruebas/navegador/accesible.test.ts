// The page for the keyboard and for every eye, in Chromium against the real program. One table
// walks every screen and settings page in its states (a row on air, no AI key and a provider set,
// each window size the station uses, each step of the welcome) under axe-core's WCAG 2 A and AA
// rules, and opens every dialog and menu the page has the way the operator does: each one takes
// the focus, keeps Tab inside, closes on Escape and gives the focus back to what opened it; a menu
// moves with the arrows. A source check keeps every dialog and menu on the one shared behaviour.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import type { Locator, Page } from "playwright-core";
import { faltasAxe } from "./contraste.ts";
import { Entorno, esperarIgual, horaPagina, segundoLocalPagina, SIN_USUARIOS, tono } from "./entorno.ts";

const e = new Entorno();
/** Songs of the library, for what the model proposes. */
let idsCanciones: number[] = [];
/**
 * An OpenAI-style model on 127.0.0.1 for the assistant's states: its first answer to a conversation
 * proposes a change (a new list of the library's songs), then it only talks.
 */
const modelo = createServer((req, res) => {
  let cuerpo = "";
  req.on("data", (c) => (cuerpo += c));
  req.on("end", () => {
    res.setHeader("Content-Type", "application/json");
    const pedido = JSON.parse(cuerpo || "{}") as { messages?: { role: string }[] };
    const yaContesto = (pedido.messages ?? []).some((m) => m.role === "tool");
    const args = JSON.stringify({ nombre: "Lista del asistente", cancion_ids: idsCanciones.slice(0, 2) });
    const mensaje = yaContesto
      ? { role: "assistant", content: "Entendido, no la hago." }
      : { role: "assistant", content: "Te propongo una lista.", tool_calls: [{ id: "call_1", type: "function", function: { name: "crear_lista", arguments: args } }] };
    res.end(JSON.stringify({ id: "chatcmpl-1", model: "modelo-falso", choices: [{ index: 0, message: mensaje, finish_reason: yaContesto ? "stop" : "tool_calls" }], usage: { prompt_tokens: 10, completion_tokens: 5 } }));
  });
});
const hora = (s: number) => horaPagina(new Date(), s);
// Rows an hour back and ahead, and a song on air for the whole walk, need a day around them.
const fechaEn = (dias: number) => new Date(Date.now() + dias * 86400000).toLocaleDateString("en-CA", { timeZone: "America/Santo_Domingo" });
const cercaDeMedianoche = () => segundoLocalPagina() < 2 * 3600 || segundoLocalPagina() > 86400 - 2 * 3600;
/** The song on air while the table is walked: long enough to outlast it. */
const LARGO_S = 1800;

before(async () => {
  await new Promise<void>((ok) => modelo.listen(0, "127.0.0.1", () => ok()));
  await e.iniciar();
  if (!e.hayUsuarios) return;
  const rutas = ["uno", "dos", "tres", "cuatro"].map((n, k) => tono(join(e.datos, `${n}.wav`), 4, 440 + 110 * k));
  rutas.push(tono(join(e.datos, "largo.wav"), LARGO_S, 330, 4000));
  const canciones = await e.comando<{ id: number; titulo: string; ruta: string; duracion: number }[]>("importar_rutas", { rutas });
  idsCanciones = canciones.map((c) => c.id);
  if (!cercaDeMedianoche()) {
    for (const [k, c] of canciones.entries())
      await e.filaDeCancion(hora(c.titulo === "largo" ? -1 : k < 2 ? -3600 + k * 60 : LARGO_S + 60 + k * 60), c);
    // A queue longer than any window: Playlist scrolls.
    for (let k = 0; k < 40; k++) await e.filaDeCancion(hora(LARGO_S + 600 + k * 60), canciones[k % 4]);
  }
  const cuenta = { id: "s1", alias: "Radio de prueba", tipo: "icecast", servidor: "127.0.0.1", puerto: 8000, clave: "x" };
  await e.comando("guardar_config_app", { clave: "streaming_config", valor: JSON.stringify([cuenta]) });
  // A Final Log for today (not approved) and one for tomorrow, each with a song at 10 a. m.
  const uno = canciones.find((c) => c.titulo === "uno")!;
  const item = { hora: "00:00:00", bloque_hora: 10, titulo: "log uno", artista: "Pruebas", categoria: "Música", tipo: "cancion", ruta: uno.ruta, cancion_id: uno.id, duracion: uno.duracion };
  for (const dias of [0, 1]) await e.comando("guardar_log_final", { fecha: fechaEn(dias), items: [item], offsetMin: -240 });
  await e.comando("guardar_cliente", { cliente: { id: null, nombre: "Farmacia La Luz", empresa: "", contacto: "", telefono: "", correo: "", notas: "", activo: true } }).catch(() => {});
});
after(async () => {
  await e.cerrar();
  modelo.close();
});

/** axe-core's WCAG 2 A and AA rules on the page as it stands: one line per failing element. */
const faltas = (p: Page, donde: string) => faltasAxe(p, donde);

async function irA(p: Page, id: string): Promise<void> {
  await p.locator(`.menu [data-pantalla="${id}"]`).click();
  await p.waitForFunction((id) => document.querySelector(`.menu [data-pantalla="${id}"]`)?.classList.contains("activa"), id, { timeout: 5000 }).catch(async () => {
    throw new Error(`${id}: ${await p.locator(".centro-titulo").textContent()} ${await p.locator(".aviso").allTextContents()}`);
  });
}

async function pestana(p: Page, pantalla: string, texto: string): Promise<void> {
  await irA(p, pantalla);
  await p.getByRole("tab", { name: texto }).click();
}

/** Inicio with its row on air drawn: what the screen shows while the station plays. */
async function inicioAlAire(p: Page): Promise<void> {
  await irA(p, "dashboard");
  if (cercaDeMedianoche()) return;
  await p.getByRole("table", { name: "Lista de Programación" }).locator("tr", { hasText: "Sonando ahora" }).first().waitFor();
}

/** The name the operator hears for the focused control (its label, else its text). */
const nombreEnfocado = (p: Page) =>
  p.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    if (!a || a === document.body) return "(el cuerpo de la página)";
    return (a.getAttribute("aria-label") ?? a.textContent ?? "").trim();
  });

/** Every dialog and menu the page opens, as the operator opens it. */
interface Capa {
  nombre: string;
  /** Goes where it lives and opens it; gives the dialog or menu. */
  abrir: (p: Page) => Promise<Locator>;
  /** The name of the control the focus goes back to when it closes. */
  vuelta: string | RegExp;
  menu?: boolean;
  /** It needs today's rows around now (not near midnight). */
  conFilas?: boolean;
  /** Opened only when the page offers it in this run (a function the test machine lacks). */
  siHay?: (p: Page) => Promise<boolean>;
}

const dialogo = (p: Page, nombre: string | RegExp) => p.getByRole("dialog", { name: nombre });
const boton = (p: Page, nombre: string, exacto = true) => p.getByRole("button", { name: nombre, exact: exacto });

/** The first song of Música, through its ⋯ button and the song menu. */
async function menuDeMusica(p: Page): Promise<Locator> {
  await irA(p, "biblioteca");
  const fila = p.locator("tr", { hasText: "uno" }).first();
  await fila.getByRole("button", { name: "⋯", exact: true }).click();
  return p.getByRole("menu", { name: /^Menú de / });
}

const CAPAS: Capa[] = [
  { nombre: "Inicio ＋ Agregar", abrir: async (p) => (await inicioAlAire(p), await boton(p, "＋ Agregar").click(), dialogo(p, "Agregar a la Lista de Programación")), vuelta: "＋ Agregar" },
  { nombre: "Inicio 🔁 Reglas", abrir: async (p) => (await inicioAlAire(p), await boton(p, "🔁 Reglas").click(), dialogo(p, "🔁 Revisión de la programación de hoy")), vuelta: "🔁 Reglas" },
  {
    nombre: "Inicio 🎙 Pisadores",
    siHay: async (p) => (await inicioAlAire(p), (await boton(p, "🎙 Pisadores").count()) > 0),
    abrir: async (p) => (await inicioAlAire(p), await boton(p, "🎙 Pisadores").click(), dialogo(p, "🎙 Pisadores de la emisora")),
    vuelta: "🎙 Pisadores",
  },
  {
    nombre: "Inicio: el menú de la fila al aire",
    // From the row itself, as the keyboard opens it: Enter on the row.
    abrir: async (p) => {
      await inicioAlAire(p);
      await p.getByRole("table", { name: "Lista de Programación" }).locator("tr", { hasText: "Sonando ahora" }).first().focus();
      await p.keyboard.press("Enter");
      return p.getByRole("menu", { name: "Menú de largo" });
    },
    vuelta: /Sonando ahora/,
    menu: true,
    conFilas: true,
  },
  {
    nombre: "Inicio: ⋯ de una fila",
    abrir: async (p) => (await inicioAlAire(p), await boton(p, "Más de tres").first().click(), p.getByRole("menu", { name: "Más acciones de tres" })),
    vuelta: "Más de tres",
    menu: true,
    conFilas: true,
  },
  { nombre: "❓ Ayuda", abrir: async (p) => (await inicioAlAire(p), await boton(p, "❓ Ayuda").click(), dialogo(p, "Guía de ayuda")), vuelta: "❓ Ayuda" },
  {
    nombre: "💬 Asistente",
    siHay: async (p) => (await inicioAlAire(p), (await p.getByRole("button", { name: /^💬 Asistente/ }).count()) > 0),
    abrir: async (p) => (await inicioAlAire(p), await p.getByRole("button", { name: /^💬 Asistente/ }).click(), dialogo(p, "💬 Asistente IA")),
    vuelta: "💬 Asistente Prueba",
  },
  { nombre: "Música ＋ Nueva", abrir: async (p) => (await irA(p, "biblioteca"), await boton(p, "＋ Nueva").click(), dialogo(p, "Nueva categoría")), vuelta: "＋ Nueva" },
  { nombre: "Música ⋯", abrir: menuDeMusica, vuelta: "⋯", menu: true },
  { nombre: "Música ⋯ → 🎚 Editor", abrir: async (p) => (await (await menuDeMusica(p)).getByRole("menuitem", { name: /🎚 Editor/ }).click(), dialogo(p, /^🎚 Editor · uno/)), vuelta: "⋯" },
  { nombre: "Música ⋯ → ✏ Datos", abrir: async (p) => (await (await menuDeMusica(p)).getByRole("menuitem", { name: /✏ Datos/ }).click(), dialogo(p, "✏ Datos de la canción")), vuelta: "⋯" },
  { nombre: "Música 🔎 Revisar", abrir: async (p) => (await irA(p, "biblioteca"), await boton(p, "🔎 Revisar").click(), dialogo(p, "🔎 Revisión de la biblioteca")), vuelta: "🔎 Revisar" },
  {
    nombre: "Herramientas: editor de un botón de la botonera",
    abrir: async (p) => (await irA(p, "herramientas"), await p.locator(".centro").getByRole("button", { name: "Editar el botón 1" }).click(), dialogo(p, /^Audio del botón/)),
    vuelta: "Editar el botón 1",
  },
  {
    nombre: "Comerciales ＋ Nuevo cliente",
    abrir: async (p) => (await pestana(p, "comerciales", "👥 Clientes"), await boton(p, "＋ Nuevo cliente").click(), dialogo(p, "Nuevo cliente")),
    vuelta: "＋ Nuevo cliente",
  },
  {
    nombre: "Comerciales ＋ Nueva campaña",
    abrir: async (p) => (await pestana(p, "comerciales", "📢 Campañas"), await boton(p, "＋ Nueva campaña").click(), dialogo(p, "Nueva campaña")),
    vuelta: "＋ Nueva campaña",
  },
  {
    nombre: "Programación ＋ Nuevo programa",
    abrir: async (p) => (await pestana(p, "programacion", "🎭 Programas y eventos"), await boton(p, "＋ Nuevo programa").click(), dialogo(p, "Nuevo programa")),
    vuelta: "＋ Nuevo programa",
  },
  {
    nombre: "Programación ＋ Nuevo evento",
    abrir: async (p) => (await pestana(p, "programacion", "🎭 Programas y eventos"), await boton(p, "＋ Nuevo evento").click(), dialogo(p, "Nuevo evento")),
    vuelta: "＋ Nuevo evento",
  },
  {
    nombre: "Programación ＋ Nuevo Clock",
    abrir: async (p) => (await pestana(p, "programacion", "🕐 Clocks"), await boton(p, "＋ Nuevo Clock").click(), dialogo(p, "Nuevo Clock")),
    vuelta: "＋ Nuevo Clock",
  },
  {
    nombre: "Cortes ＋ Nuevo tipo de corte",
    abrir: async (p) => (await irA(p, "cortes-comerciales"), await boton(p, "＋ Nuevo tipo de corte").click(), dialogo(p, "Nuevo tipo de corte")),
    vuelta: "＋ Nuevo tipo de corte",
  },
  {
    nombre: "Inicio 🛰 Retransmitir",
    siHay: async (p) => (await inicioAlAire(p), (await boton(p, "🛰 Retransmitir").count()) > 0),
    abrir: async (p) => (await inicioAlAire(p), await boton(p, "🛰 Retransmitir").click(), dialogo(p, "🛰 Poner al aire ahora")),
    vuelta: "🛰 Retransmitir",
  },
  {
    nombre: "Música 📂 Importar carpeta: la ruta escrita en la página",
    abrir: async (p) => (await irA(p, "biblioteca"), await boton(p, "📂 Importar carpeta").click(), dialogo(p, "Escoge la carpeta con tus canciones")),
    vuelta: "📂 Importar carpeta",
  },
  {
    nombre: "Configuración → Voces: 🗣 Crear un audio",
    siHay: async (p) => {
      await irA(p, "reportes");
      await irA(p, "ajustes");
      if ((await p.locator('[data-tarjeta="voces"]:enabled').count()) === 0) return false;
      await p.locator('[data-tarjeta="voces"]').click();
      return boton(p, "🗣 Crear un audio").isEnabled();
    },
    abrir: async (p) => (await boton(p, "🗣 Crear un audio").click(), dialogo(p, "🗣 Crear audio con voz")),
    vuelta: "🗣 Crear un audio",
  },
  {
    nombre: "Final Log: 📡 Poner al aire hoy sin aprobar",
    abrir: async (p) => {
      await pestana(p, "programacion", "🧾 Final Log");
      await p.getByLabel("Fecha del Final Log").fill(fechaEn(0));
      await boton(p, "📡 Poner al aire hoy").click();
      return dialogo(p, "📡 ¿Poner al aire un Final Log sin aprobar?");
    },
    vuelta: "📡 Poner al aire hoy",
    conFilas: true,
  },
  // Last: it may take the air from the row on air.
  {
    nombre: "Música ▶ con algo al aire",
    abrir: async (p) => {
      await irA(p, "biblioteca");
      const pregunta = dialogo(p, "📡 ¿Poner al aire ahora?");
      // With the row on air it asks; where only the manual player's song counts, the first ▶ puts
      // "dos" on air and the second asks.
      for (const titulo of ["dos", "uno"]) {
        await p.locator("tr", { hasText: titulo }).first().getByRole("button", { name: "▶", exact: true }).click();
        if (await pregunta.waitFor({ timeout: 3000 }).then(() => true, () => false)) break;
      }
      return pregunta;
    },
    vuelta: "▶",
    conFilas: true,
  },
];

/**
 * A form drawn in place of the button that opened it: it takes the focus, and gives it back to
 * that button when it closes.
 */
interface EnLugar {
  nombre: string;
  /** Opens it; gives the form. */
  abrir: (p: Page) => Promise<Locator>;
  cerrar: (p: Page, form: Locator) => Promise<void>;
  vuelta: string;
}

const EN_LUGAR: EnLugar[] = [
  {
    nombre: "Configuración → Streaming: ＋ Agregar streaming",
    abrir: async (p) => {
      await irA(p, "reportes");
      await irA(p, "ajustes");
      await p.locator('[data-tarjeta="streaming"]').click();
      await boton(p, "＋ Agregar streaming").click();
      return p.locator(".streaming-editor");
    },
    cerrar: (_p, form) => form.getByRole("button", { name: "Cancelar", exact: true }).click(),
    vuelta: "＋ Agregar streaming",
  },
  {
    nombre: "Final Log de mañana: ＋ Agregar canción a esta hora...",
    abrir: async (p) => {
      await pestana(p, "programacion", "🧾 Final Log");
      await p.getByTitle("Día siguiente").click();
      await esperarIgual(() => p.getByLabel("Fecha del Final Log").inputValue(), fechaEn(1));
      await boton(p, "＋ Agregar canción a esta hora...").click();
      return p.locator(".elegir-cancion", { has: p.getByLabel("＋ Agregar canción a esta hora...") });
    },
    cerrar: (_p, form) => form.getByTitle("Cerrar").click(),
    vuelta: "＋ Agregar canción a esta hora...",
  },
];

async function probarEnLugar(p: Page, c: EnLugar): Promise<string[]> {
  const mal: string[] = [];
  const form = await c.abrir(p);
  await form.waitFor();
  await esperarIgual(() => form.evaluate((el) => el.contains(document.activeElement)), true, 3000).catch(async () =>
    mal.push(`${c.nombre}: no toma el foco al abrir (está en «${await nombreEnfocado(p)}»)`),
  );
  mal.push(...(await faltas(p, c.nombre)));
  await c.cerrar(p, form);
  await form.waitFor({ state: "detached" });
  await esperarIgual(() => nombreEnfocado(p), c.vuelta, 3000).catch(async () => mal.push(`${c.nombre}: al cerrar, el foco quedó en «${await nombreEnfocado(p)}», no en «${c.vuelta}»`));
  return mal;
}

/** The page afresh, after a layer that would not close: the next one starts from nothing open. */
async function limpia(p: Page): Promise<void> {
  await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
}

/** Walked last, in order: the first one makes the station's administrator from the page. */
const CAPAS_DE_TURNO: Capa[] = [
  {
    nombre: "🔐 Tu código de recuperación",
    abrir: async (p) => {
      await irA(p, "reportes");
      await irA(p, "ajustes");
      await p.locator('[data-tarjeta="usuarios"]').click();
      await p.getByPlaceholder("Nombre (ej. Juan)").fill("Rosa");
      await p.getByPlaceholder("Clave (4 a 12 números)").fill("1111");
      await p.getByPlaceholder("Repite la clave").fill("1111");
      await boton(p, "💾 Crear administrador").click();
      return dialogo(p, "🔐 Tu código de recuperación");
    },
    // The form that asked for it is gone: the focus goes to the screen.
    vuelta: /Configuración/,
  },
  { nombre: "Menú del operador", abrir: async (p) => (await p.locator(".cab-operador-boton").click(), p.getByRole("menu")), vuelta: /Rosa/, menu: true },
  {
    nombre: "🔑 Cambiar mi clave",
    // Not over the users page, which changes PINs itself.
    abrir: async (p) => {
      await irA(p, "reportes");
      await p.locator(".cab-operador-boton").click();
      await p.getByRole("menuitem", { name: "🔑 Cambiar mi clave" }).click();
      return dialogo(p, "🔑 Cambiar mi clave");
    },
    vuelta: /Rosa/,
  },
];

/** Opens one, and says every way it fails the keyboard or axe. */
async function probarCapa(p: Page, c: Capa): Promise<string[]> {
  const mal: string[] = [];
  const caja = await c.abrir(p);
  await caja.waitFor();
  const dentro = () => caja.evaluate((el) => el.contains(document.activeElement)).catch(() => false);
  try {
    await esperarIgual(dentro, true, 3000);
  } catch {
    mal.push(`${c.nombre}: no toma el foco al abrir (está en «${await nombreEnfocado(p)}»)`);
  }
  mal.push(...(await faltas(p, c.nombre)));
  if (c.menu) {
    const opciones = await caja.getByRole("menuitem").evaluateAll((els) => els.filter((el) => !(el as HTMLButtonElement).disabled).map((el) => (el.getAttribute("aria-label") ?? el.textContent ?? "").trim()));
    const pasos: [string, string | undefined][] = [
      ["ArrowDown", opciones[1]],
      ["End", opciones.at(-1)],
      ["ArrowDown", opciones[0]],
      ["ArrowUp", opciones.at(-1)],
      ["Home", opciones[0]],
    ];
    for (const [tecla, esperado] of pasos) {
      await p.keyboard.press(tecla);
      const visto = await nombreEnfocado(p);
      if (visto !== esperado) {
        mal.push(`${c.nombre}: ${tecla} llevó el foco a «${visto}», no a «${esperado}»`);
        break;
      }
    }
  } else {
    for (let k = 0; k < 14; k++) {
      await p.keyboard.press(k % 5 === 4 ? "Shift+Tab" : "Tab");
      if (!(await dentro())) {
        mal.push(`${c.nombre}: Tab ${k + 1} dejó el diálogo (foco en «${await nombreEnfocado(p)}»)`);
        break;
      }
    }
  }
  await p.keyboard.press("Escape");
  try {
    await caja.waitFor({ state: "detached", timeout: 3000 });
  } catch {
    mal.push(`${c.nombre}: Escape no lo cierra`);
    await limpia(p);
    return mal;
  }
  const v = c.vuelta;
  try {
    await esperarIgual(async () => {
      const n = await nombreEnfocado(p);
      return typeof v === "string" || !v.test(n) ? n : v.source;
    }, typeof v === "string" ? v : v.source, 3000);
  } catch {
    mal.push(`${c.nombre}: al cerrar, el foco quedó en «${await nombreEnfocado(p)}», no en «${c.vuelta}»`);
  }
  return mal;
}

test("accesibilidad en cada estado: axe en cada pantalla, página de Configuración y paso de la bienvenida, y cada diálogo y menú con el teclado", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  const encontradas: string[] = [];

  // A row on air for everything below: Automático starts the song due now.
  if (!cercaDeMedianoche()) {
    await irA(p, "dashboard");
    if ((await boton(p, "Automático").getAttribute("aria-pressed")) !== "true") await boton(p, "Automático").click();
    await inicioAlAire(p);
  }

  // Screens that need what a test machine lacks (an AI key) stay locked and are not entered.
  const pantallas = await p.locator(".menu [data-pantalla]:not([data-bloqueado])").evaluateAll((els) => els.map((el) => el.getAttribute("data-pantalla")!));
  assert.ok(pantallas.length >= 11, pantallas.join());
  for (const id of pantallas) {
    await irA(p, id);
    if (id === "dashboard") await inicioAlAire(p);
    if (id === "dashboard" && !cercaDeMedianoche()) await p.getByRole("table", { name: "Lista de Programación" }).locator("tr.ya-sono").first().waitFor();
    encontradas.push(...(await faltas(p, id)));
  }

  // Every settings page, before an AI provider is set and after.
  const ajustes = async (estado: string) => {
    await irA(p, "ajustes");
    const tarjetas = await p.locator("[data-tarjeta]:enabled").evaluateAll((els) => els.map((el) => el.getAttribute("data-tarjeta")!));
    assert.ok(tarjetas.includes("streaming"), tarjetas.join());
    for (const id of tarjetas) {
      // Leaving the settings screen closes the open page.
      await irA(p, "reportes");
      await irA(p, "ajustes");
      await p.locator(`[data-tarjeta="${id}"]`).click();
      await p.locator("[data-tarjeta]").first().waitFor({ state: "detached" });
      encontradas.push(...(await faltas(p, `ajustes/${id} (${estado})`)));
    }
  };
  await ajustes("sin IA");
  // "✦ Sí, quiero IA" chosen in the welcome before any provider or key: the AI page shows its
  // functions waiting for a key.
  await e.comando("guardar_config_app", { clave: "bienvenida", valor: JSON.stringify({ hecha: false }) });
  try {
    await e.abrir();
    const bienvenida = dialogo(p, "Bienvenido a ORQUIL Automatización");
    for (let paso = 1; paso <= 7; paso++) {
      await bienvenida.getByText(new RegExp(`^Paso ${paso} de 7`)).waitFor();
      if (paso === 3) {
        await bienvenida.getByRole("button", { name: /✦ Sí, quiero IA/ }).click();
        await bienvenida.getByRole("button", { name: "Siguiente →" }).click();
      } else if (paso <= 5) await bienvenida.getByRole("button", { name: "Saltar este paso" }).click();
      else if (paso === 6) await bienvenida.getByRole("button", { name: "Lo hago después" }).click();
      else await bienvenida.getByRole("button", { name: "Empezar" }).click();
    }
    await bienvenida.waitFor({ state: "detached" });
    await ajustes("con «✦ Sí, quiero IA» en la bienvenida, sin proveedor");
  } catch (err) {
    encontradas.push(`bienvenida con «✦ Sí, quiero IA»: ${(err as Error).message.split("\n")[0]}`);
  }
  for (const [estado, proveedor] of [
    ["un proveedor que pide API key, sin guardarla", { proveedor: "openai", modelo: "gpt-4o-mini" }],
    ["un proveedor sin API key", { proveedor: "otro", modelo: "modelo-falso", url: "http://127.0.0.1:9/v1" }],
  ] as const) {
    await e.comando("guardar_config_app", { clave: "ia_proveedor", valor: JSON.stringify(proveedor) });
    await limpia(p);
    await ajustes(estado);
  }

  // The assistant's window with a change it proposed and the operator turned down ("✕ No se hizo").
  const puerto = (modelo.address() as { port: number }).port;
  await e.comando("guardar_config_app", { clave: "ia_proveedor", valor: JSON.stringify({ proveedor: "otro", modelo: "modelo-falso", url: `http://127.0.0.1:${puerto}/v1` }) });
  await e.comando("guardar_config_app", { clave: "ia_permisos", valor: JSON.stringify({ cambios: true, apagadas: [] }) });
  await limpia(p);
  try {
    await p.getByRole("button", { name: /^💬 Asistente/ }).click();
    const chat = dialogo(p, "💬 Asistente IA");
    const caja = chat.getByRole("textbox", { name: "Mensaje para la IA" });
    await caja.fill("Hazme una lista");
    await caja.press("Enter");
    const tarjeta = chat.locator(".tarjeta-propuesta").last();
    await tarjeta.getByRole("button", { name: "✕ No" }).click();
    await tarjeta.getByText("✕ No se hizo").waitFor();
    await chat.getByText("Entendido, no la hago.").waitFor();
    encontradas.push(...(await faltas(p, "💬 Asistente con una propuesta rechazada")));
    // Opened again later, the conversation's proposals are of before.
    await limpia(p);
    await p.getByRole("button", { name: /^💬 Asistente/ }).click();
    await dialogo(p, "💬 Asistente IA").getByText(/^De la conversación anterior/).first().waitFor();
    encontradas.push(...(await faltas(p, "💬 Asistente con propuestas de la conversación anterior")));
  } catch (err) {
    encontradas.push(`💬 Asistente con una propuesta rechazada: ${(err as Error).message.split("\n")[0]}`);
  }
  await limpia(p);

  // The screens that hold long lists at the smallest and the largest window the station uses.
  for (const [ancho, alto] of [
    [1150, 680],
    [1920, 1080],
  ]) {
    await p.setViewportSize({ width: ancho, height: alto });
    for (const id of ["dashboard", "biblioteca", "playlist"]) {
      await irA(p, id);
      if (id === "dashboard") await inicioAlAire(p);
      encontradas.push(...(await faltas(p, `${id} ${ancho}×${alto}`)));
    }
  }
  await p.setViewportSize({ width: 1400, height: 860 });

  // Each step of the first-run welcome.
  await e.comando("guardar_config_app", { clave: "bienvenida", valor: JSON.stringify({ hecha: false }) });
  try {
    await e.abrir();
    const bienvenida = dialogo(p, "Bienvenido a ORQUIL Automatización");
    await bienvenida.waitFor();
    for (let paso = 1; paso <= 7; paso++) {
      await bienvenida.getByText(new RegExp(`^Paso ${paso} de 7`)).waitFor();
      encontradas.push(...(await faltas(p, `bienvenida paso ${paso}`)));
      const dentro = () => bienvenida.evaluate((el) => el.contains(document.activeElement));
      await esperarIgual(dentro, true, 3000).catch(() => encontradas.push(`bienvenida paso ${paso}: el foco no está en la bienvenida`));
      if (paso < 7) await bienvenida.getByRole("button", { name: paso <= 5 ? "Saltar este paso" : "Lo hago después" }).click();
    }
  } finally {
    await e.comando("guardar_config_app", { clave: "bienvenida", valor: JSON.stringify({ hecha: true }) });
  }

  await limpia(p);
  for (const c of EN_LUGAR)
    encontradas.push(
      ...(await probarEnLugar(p, c).catch(async (err: Error) => {
        await limpia(p);
        return [`${c.nombre}: ${err.message.split("\n")[0]}`];
      })),
    );
  // Every dialog and menu, opened as the operator opens it.
  for (const c of CAPAS) {
    if (c.conFilas && cercaDeMedianoche()) continue;
    try {
      if (c.siHay && !(await c.siHay(p))) {
        t.diagnostic(`no se ofrece en esta prueba: ${c.nombre}`);
        continue;
      }
      encontradas.push(...(await probarCapa(p, c)));
    } catch (err) {
      encontradas.push(`${c.nombre}: ${(err as Error).message.split("\n")[0]}`);
      await limpia(p);
    }
  }

  // With an administrator on duty: the recovery code, the operator's menu, one's own PIN and the
  // sign-in, which has nothing under it to go back to and so no Escape.
  await limpia(p);
  try {
    for (const c of CAPAS_DE_TURNO) encontradas.push(...(await probarCapa(p, c)));
    await p.locator(".cab-operador-boton").click();
    await p.getByRole("menuitem", { name: /Cambiar de turno/ }).click();
    const entrada = dialogo(p, "¿Quién está de turno?");
    await entrada.waitFor();
    encontradas.push(...(await faltas(p, "¿Quién está de turno?")));
    const dentro = () => entrada.evaluate((el) => el.contains(document.activeElement));
    await esperarIgual(dentro, true, 3000).catch(() => encontradas.push("¿Quién está de turno?: no toma el foco"));
    for (let k = 0; k < 8; k++) {
      await p.keyboard.press(k % 3 === 2 ? "Shift+Tab" : "Tab");
      if (!(await dentro())) {
        encontradas.push(`¿Quién está de turno?: Tab ${k + 1} dejó el diálogo`);
        break;
      }
    }
    await entrada.getByRole("button", { name: /Rosa/ }).click();
    await p.getByPlaceholder("Tu clave").fill("1111");
    await p.getByPlaceholder("Tu clave").press("Enter");
    await entrada.waitFor({ state: "detached" });
  } catch (err) {
    await e.foto("accesible-con-administrador");
    encontradas.push(`con un administrador: ${(err as Error).message.split("\n")[0]}`);
  }

  // An ordinary note on the notes line: a song the engine could not open (last, as it stops the air).
  try {
    await e.comando("reproducir_audio", { ruta: join(e.datos, "no-existe.wav"), ganancia: 1.0 });
    await p.locator(".notas").waitFor();
    encontradas.push(...(await faltas(p, "una nota en la línea de notas")));
  } catch (err) {
    encontradas.push(`una nota en la línea de notas: ${(err as Error).message.split("\n")[0]}`);
  }

  // Every finding in full: the assertion's own listing cuts long lists short.
  for (const f of encontradas) t.diagnostic(f);
  assert.deepEqual(encontradas, []);
  assert.deepEqual(e.errores, []);
});

test("cada diálogo y cada menú de la página se dibuja con el comportamiento compartido del teclado", () => {
  // Bundled tests run from ui/.pruebas/navegador; the sources live in ui/src.
  const src = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "src");
  const todos = (c: string): string[] => readdirSync(c, { withFileTypes: true }).flatMap((d) => (d.isDirectory() ? todos(join(c, d.name)) : [join(c, d.name)]));
  const sueltos = todos(src)
    .filter((f) => /\.tsx?$/.test(f) && !f.endsWith(join("vistas", "teclado.tsx")))
    .flatMap((f) =>
      readFileSync(f, "utf8")
        .split("\n")
        .map((l, i) => [l, i] as const)
        .filter(([l]) => /role=["{]+(dialog|alertdialog|menu)["}]/.test(l))
        .map(([l, i]) => `${f.slice(src.length + 1)}:${i + 1}: ${l.trim()}`),
    );
  assert.deepEqual(sueltos, []);
});

test("«Nueva categoría» toma el teclado: se escribe el nombre de una vez y Tab no sale del diálogo", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator('.menu [data-pantalla="biblioteca"]').click();
  const nueva = p.getByRole("button", { name: "＋ Nueva" });
  const dialogo = p.getByRole("dialog", { name: "Nueva categoría" });
  // The category list fills in as the screen's reads answer and moves the button down: a click
  // that met the button just before it moved lands on the row that took its place. Clicked again
  // until the dialog opens (opening it needs nothing from the server).
  for (let vez = 1; ; vez++) {
    await nueva.click();
    try {
      await dialogo.waitFor({ timeout: 5000 });
      break;
    } catch (err) {
      if (vez === 4) throw err;
    }
  }
  await p.keyboard.type("Bachata");
  assert.equal(await dialogo.getByRole("textbox", { name: "Nueva categoría" }).inputValue(), "Bachata");
  const dentro = () => p.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'));
  for (let k = 0; k < 12; k++) {
    await p.keyboard.press(k % 4 === 3 ? "Shift+Tab" : "Tab");
    assert.ok(await dentro(), `Tab ${k + 1} dejó el diálogo`);
  }
  await dialogo.getByRole("button", { name: "Cancelar" }).click();
  await dialogo.waitFor({ state: "detached" });
  // The focus goes back to the button that opened it.
  await esperarIgual(() => p.evaluate(() => document.activeElement?.textContent?.trim() ?? ""), "＋ Nueva");
});

test("Tab entra a la lista de programación por una sola fila y sale; las flechas recorren las filas", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  if (cercaDeMedianoche()) return t.skip("cerca de la medianoche las horas relativas cambian de día");
  const p = await e.abrir();
  const tabla = p.getByRole("table", { name: "Lista de Programación" });
  await tabla.locator("tbody tr[data-fila]").nth(3).waitFor();
  // The first stop of the page jumps to the bottom bar.
  await p.keyboard.press("Tab");
  assert.equal(await p.evaluate(() => document.activeElement?.textContent), "Ir a los controles de abajo");
  await p.keyboard.press("Enter");
  assert.ok(await p.evaluate(() => !!document.activeElement?.closest("footer.barra")));

  await p.getByRole("textbox", { name: "Buscar en la lista" }).focus();
  const filasVistas = new Set<string>();
  let salio = false;
  for (let k = 0; k < 60 && !salio; k++) {
    await p.keyboard.press("Tab");
    const [fila, enLista] = await p.evaluate(() => {
      const a = document.activeElement;
      return [a?.closest("tr[data-fila]")?.getAttribute("data-fila") ?? null, !!a?.closest(".tabla-pauta")];
    });
    if (fila) filasVistas.add(fila);
    salio = filasVistas.size > 0 && !enLista;
  }
  assert.ok(salio, "Tab no salió de la lista en 60 pulsaciones");
  assert.equal(filasVistas.size, 1, [...filasVistas].join());

  // Back into the row; the arrows go to the next and the previous row.
  const enfocada = () => p.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.fila ?? null);
  await tabla.locator("tbody tr[data-fila]").first().focus();
  const primera = await enfocada();
  await p.keyboard.press("ArrowDown");
  const segunda = await enfocada();
  assert.ok(segunda && segunda !== primera, `${primera} → ${segunda}`);
  await p.keyboard.press("ArrowUp");
  assert.equal(await enfocada(), primera);
});

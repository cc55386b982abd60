// The assistant in Chromium against the real program, with an OpenAI-style model on 127.0.0.1
// (provider "otro") whose replies each test scripts.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { after, before, beforeEach, test } from "node:test";
import type { Page } from "playwright-core";
import type { ItemPauta } from "../../src/estado/pauta.ts";
import { carpetaFotos, Entorno, esperarIgual, SIN_USUARIOS } from "./entorno.ts";

interface PedidoModelo {
  messages: { role: string; content?: string | null; tool_call_id?: string; tool_calls?: { id: string; function: { name: string; arguments: string } }[] }[];
  tools?: { function: { name: string } }[];
}
type Guion = (pedido: PedidoModelo, n: number) => { texto?: string; llamadas?: { nombre: string; args: unknown }[] };

const e = new Entorno();
let modelo: Server;
let guion: Guion = () => ({ texto: "Hola." });
let pedidos: PedidoModelo[] = [];

function respuesta(r: ReturnType<Guion>, n: number) {
  const tool_calls = (r.llamadas ?? []).map((l, i) => ({ id: `call_${n}_${i}`, type: "function", function: { name: l.nombre, arguments: JSON.stringify(l.args) } }));
  return {
    id: `chatcmpl-${n}`,
    model: "modelo-falso",
    choices: [{ index: 0, message: { role: "assistant", content: r.texto ?? null, ...(tool_calls.length ? { tool_calls } : {}) }, finish_reason: tool_calls.length ? "tool_calls" : "stop" }],
    usage: { prompt_tokens: 10, completion_tokens: 5 },
  };
}

type Fila = ItemPauta;
const pauta = () => e.comando<Fila[]>("obtener_pauta");
const sinIds = (filas: Fila[]) => filas.map(({ hora, titulo, artista, categoria, tipo, duracion, modo_transicion }) => ({ hora, titulo, artista, categoria, tipo, duracion, modo_transicion }));

async function ponerPauta(): Promise<Fila[]> {
  for (const f of await pauta()) await e.comando("eliminar_item_pauta", { id: f.id });
  const filas: [string, string, string][] = [
    ["20:00:00", "Bloque A", "esperar_fin"],
    ["20:05:00", "Bloque B", "corte"],
    ["20:10:00", "Bloque C", "esperar_fin"],
  ];
  for (const [hora, titulo, modoTransicion] of filas)
    await e.comando("crear_item_pauta", { hora, titulo, artista: "Estudio", categoria: "Programa", tipo: "manual", ruta: null, cancionId: null, duracion: 300, listaCarpeta: null, listaCancionIds: null, modoTransicion });
  return pauta();
}

/** Opens the chat from the header button, or from the IA screen's own button. */
async function abrirChat(desdeIA = false): Promise<Page> {
  const p = await e.abrir();
  if (desdeIA) {
    await p.getByRole("navigation", { name: "Menú" }).getByRole("button", { name: "IA - Programación Inteligente" }).first().click();
    await p.getByRole("button", { name: "💬 Abrir el asistente (pídele cosas con tus palabras)" }).click();
  } else await p.getByRole("button", { name: "💬 Asistente" }).click();
  await p.getByRole("dialog", { name: "💬 Asistente IA" }).waitFor();
  return p;
}

async function mandar(p: Page, texto: string): Promise<void> {
  const caja = p.getByRole("textbox", { name: "Mensaje para la IA" });
  await caja.fill(texto);
  await caja.press("Enter");
}

before(async () => {
  mkdirSync(carpetaFotos, { recursive: true });
  modelo = createServer((req, res) => {
    let cuerpo = "";
    req.on("data", (c) => (cuerpo += c));
    req.on("end", () => {
      res.setHeader("Content-Type", "application/json");
      if (req.url !== "/v1/chat/completions") {
        res.statusCode = 404;
        return res.end("{}");
      }
      const pedido = JSON.parse(cuerpo) as PedidoModelo;
      pedidos.push(pedido);
      res.end(JSON.stringify(respuesta(guion(pedido, pedidos.length), pedidos.length)));
    });
  });
  await new Promise<void>((ok) => modelo.listen(0, "127.0.0.1", () => ok()));
  await e.iniciar();
  const puerto = (modelo.address() as { port: number }).port;
  await e.comando("guardar_config_app", { clave: "ia_proveedor", valor: JSON.stringify({ proveedor: "otro", modelo: "modelo-falso", url: `http://127.0.0.1:${puerto}/v1` }) });
});
after(async () => {
  await e.cerrar();
  modelo?.close();
});
beforeEach(async () => {
  pedidos = [];
  await e.comando("guardar_config_app", { clave: "ia_chat_guardado", valor: "[]" });
  await e.comando("guardar_config_app", { clave: "ia_permisos", valor: JSON.stringify({ cambios: true, apagadas: [] }) });
});

const resultadoDe = (pedido: PedidoModelo, nombre: string) => {
  const llamadas = pedido.messages.flatMap((m) => m.tool_calls ?? []);
  const id = llamadas.find((l) => l.function.name === nombre)?.id;
  return pedido.messages.find((m) => m.role === "tool" && m.tool_call_id === id)?.content ?? "";
};

test("mira la programación, propone quitar una fila, espera el sí, la quita y se deshace tal cual", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const antes = await ponerPauta();
  const b = antes.find((f) => f.titulo === "Bloque B")!;
  guion = (_, n) => {
    if (n === 1) return { texto: "Miro.", llamadas: [{ nombre: "ver_programacion", args: { desde: "19:00" } }] };
    if (n === 2) return { texto: "Quito el bloque B.", llamadas: [{ nombre: "quitar_de_programacion", args: { fila_ids: [b.id] } }] };
    return { texto: "Listo, ya no está." };
  };
  const p = await abrirChat();
  await mandar(p, "Quita el bloque B");

  const tarjeta = p.locator(".tarjeta-propuesta", { hasText: "🗑 Quitar de la programación: 20:05 Bloque B" });
  await tarjeta.getByRole("button", { name: "✅ Hacerlo" }).waitFor();
  await p.getByText("🔎 Ver la programación de hoy").waitFor();
  assert.equal(await p.getByRole("textbox", { name: "Mensaje para la IA" }).getAttribute("placeholder"), "Contesta primero lo que propuso la IA (✅ o ✕)");
  // The read tool answered the model with the program's rows; nothing changed while the card waits.
  const leido = JSON.parse(resultadoDe(pedidos[1], "ver_programacion"));
  assert.deepEqual(
    leido.filas.map((f: { fila_id: number; hora: string }) => [f.fila_id, f.hora]),
    antes.map((f) => [f.id, f.hora.slice(0, 5)]),
  );
  assert.equal(pedidos.length, 2);
  assert.deepEqual(await pauta(), antes);
  await e.foto("asistente-propuesta");

  await tarjeta.getByRole("button", { name: "✅ Hacerlo" }).click();
  await tarjeta.getByText("✅ Quitada 1 fila.").waitFor();
  await p.getByText("Listo, ya no está.").waitFor();
  await esperarIgual(
    async () => (await pauta()).map((f) => [f.titulo, f.hora]),
    [
      ["Bloque A", "20:00:00"],
      ["Bloque C", "20:05:00"],
    ],
  );
  assert.deepEqual(JSON.parse(resultadoDe(pedidos[2], "quitar_de_programacion")), { hecho: true, resultado: "Quitada 1 fila." });
  const [entrada] = await e.comando<{ herramienta: string; detalle: string; deshecho: boolean }[]>("obtener_ia_registro", { limite: 1 });
  assert.equal(entrada.herramienta, "quitar_de_programacion");
  assert.equal(entrada.detalle, "🗑 Quitar de la programación: 20:05 Bloque B → Quitada 1 fila.");

  await tarjeta.getByRole("button", { name: "↩ Deshacer" }).click();
  await tarjeta.getByText("✅ Quitada 1 fila. · ↩ deshecho").waitFor();
  await esperarIgual(async () => sinIds(await pauta()), sinIds(antes));
  await esperarIgual(async () => (await e.comando<{ deshecho: boolean }[]>("obtener_ia_registro", { limite: 1 }))[0].deshecho, true);
  assert.deepEqual(e.errores, []);
});

test("un modelo que no para de mirar se detiene a los 9 pedidos", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  guion = () => ({ llamadas: [{ nombre: "ver_estado", args: {} }] });
  const p = await abrirChat(true);
  await mandar(p, "¿Qué suena?");
  await p.getByText("Paré aquí para no gastar de más. Dime si sigo.").waitFor({ timeout: 90000 });
  assert.equal(pedidos.length, 9);
  const estado = JSON.parse(resultadoDe(pedidos[1], "ver_estado"));
  assert.equal(estado.modo, "manual");
  // The notice is for the operator: the conversation stored keeps it, the model never gets it.
  await esperarIgual(async () => JSON.parse((await e.comando<string>("obtener_config_app", { clave: "ia_chat_guardado" })) ?? "[]").at(-1)?.texto, "Paré aquí para no gastar de más. Dime si sigo.");
  await p.getByRole("button", { name: "🗑 Nueva" }).click();
  await p.getByRole("button", { name: "¿Qué está sonando y qué viene?" }).waitFor();
});

test("con los cambios apagados solo se mandan las que miran y un cambio pedido se rechaza", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  await e.comando("guardar_config_app", { clave: "ia_permisos", valor: JSON.stringify({ cambios: false }) });
  const antes = await ponerPauta();
  guion = (_, n) => (n === 1 ? { llamadas: [{ nombre: "quitar_de_programacion", args: { fila_ids: [antes[0].id] } }] } : { texto: "No puedo cambiar nada." });
  const p = await abrirChat();
  await p.getByText("La IA solo puede mirar y contestar (los cambios están apagados en Configuración).").waitFor();
  await mandar(p, "Quita la primera");
  await p.getByText("No puedo cambiar nada.").waitFor();
  assert.deepEqual(
    pedidos[0].tools!.map((h) => h.function.name),
    ["ver_estado", "ver_programacion", "buscar_canciones", "ver_categorias", "ver_listas", "ver_retransmisiones"],
  );
  assert.deepEqual(JSON.parse(resultadoDe(pedidos[1], "quitar_de_programacion")), { error: "Esa herramienta no está permitida." });
  assert.equal(await p.locator(".tarjeta-propuesta").count(), 0);
  assert.deepEqual(await pauta(), antes);
  await e.foto("asistente-solo-mirar");
});

test("un saludo con voz propuesto por la IA queda en Música con la voz incorporada", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const texto = "Feliz cumpleaños, María, de parte de toda la emisora.";
  guion = (_, n) => (n === 1 ? { llamadas: [{ nombre: "crear_voz", args: { texto, titulo: "Cumpleaños María", destino: "musica" } }] } : { texto: "Ya está en Música." });
  const p = await abrirChat();
  await mandar(p, "Haz un saludo de cumpleaños para María");
  const tarjeta = p.locator(".tarjeta-propuesta", { hasText: `🗣 Crear audio con la voz de siempre (${[...texto].length} letras): "${texto}"` });
  await tarjeta.getByRole("button", { name: "✅ Hacerlo" }).click();
  await tarjeta.getByText(/^✅ Audio creado \(\d+ s\) en Música → Voces IA: Cumpleaños María\.$/).waitFor({ timeout: 90000 });
  await p.getByText("Ya está en Música.").waitFor();
  const biblioteca = await e.comando<{ titulo: string; ruta: string }[]>("obtener_biblioteca");
  assert.ok(biblioteca.some((c) => c.titulo === "Cumpleaños María" && c.ruta.endsWith(".mp3")));
});

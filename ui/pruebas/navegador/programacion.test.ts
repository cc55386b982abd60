// Programación in a real browser against the real program: a clock made in the editor, a brush
// stroke across the weekly grid saved in one call, a future day's final log generated and
// approved, and the simulator.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { carpetaFotos, Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";

const e = new Entorno();
const ZONA = "America/Santo_Domingo";
const fechaEn = (dias: number) => new Date(Date.now() + dias * 86400000).toLocaleDateString("en-CA", { timeZone: ZONA });

interface Rejilla {
  semana: { dia: number; hora: number; clock_id: number }[];
  fechas: { fecha: string; hora: number; clock_id: number }[];
}

before(async () => {
  mkdirSync(carpetaFotos, { recursive: true });
  await e.iniciar();
  if (!e.hayUsuarios) return;
  const rutas = ["a", "b", "c", "d", "e", "f"].map((n, i) => tono(join(e.datos, `tema ${n}.wav`), 20 + i, 300 + 40 * i));
  const canciones = await e.comando<{ id: number }[]>("importar_rutas", { rutas });
  const categorias = await e.comando<{ id: number; clase: string }[]>("obtener_categorias");
  const musica = categorias.find((c) => c.clase === "musica");
  if (musica) await e.comando("editar_canciones", { ids: canciones.map((c) => c.id), cambios: { categoria_id: musica.id } });
});
after(() => e.cerrar());

async function abrirProgramacion() {
  const p = await e.abrir();
  await p.locator('[data-pantalla="programacion"]').click();
  await p.getByRole("tab", { name: "🕐 Clocks" }).waitFor();
  return p;
}

test("un Clock hecho en el editor y un trazo de cinco celdas soltado fuera de la rejilla: una sola llamada", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await abrirProgramacion();
  await p.getByRole("tab", { name: "🕐 Clocks" }).click();
  await p.getByRole("button", { name: "＋ Nuevo Clock" }).click();
  const editor = p.getByRole("dialog", { name: "Nuevo Clock" });
  await editor.getByLabel("Nombre", { exact: true }).fill("Mañana alegre");
  await editor.getByRole("button", { name: "💾 Guardar Clock" }).click();
  await p.getByText("✅ Clock guardado").waitFor();
  const clocks = await e.comando<{ id: number; nombre: string; elementos: unknown[] }[]>("obtener_clocks");
  assert.deepEqual(clocks.map((c) => c.nombre), ["Mañana alegre"]);
  const id = clocks[0].id;

  await p.getByRole("tab", { name: "📅 Semana y fechas" }).click();
  const guardados: unknown[] = [];
  p.on("request", (r) => {
    if (r.url().endsWith("/api/cmd/guardar_rejilla_semana")) guardados.push(JSON.parse(r.postData() ?? "{}"));
  });
  const celdas = [6, 7, 8, 9, 10].map((h) => p.getByTitle(`Martes ${h} a. m.: sin Clock`));
  await celdas[0].hover();
  await p.mouse.down();
  for (const c of celdas.slice(1)) await c.hover();
  await p.getByRole("button", { name: "Vaciar la semana" }).hover();
  await p.mouse.up();
  const esperado = [6, 7, 8, 9, 10].map((hora) => ({ dia: 2, hora, clock_id: id }));
  await esperarIgual(async () => (await e.comando<Rejilla>("obtener_rejilla")).semana.sort((a, b) => a.hora - b.hora), esperado);
  await p.getByTitle("Martes 10 a. m.: Mañana alegre").waitFor();
  assert.deepEqual(guardados, [{ celdas: esperado }]);
  await e.foto("programacion-semana");
  assert.deepEqual(e.errores, []);
});

test("el Final Log de un día futuro se genera y se aprueba", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const categorias = await e.comando<{ id: number; clase: string }[]>("obtener_categorias");
  const musica = categorias.find((c) => c.clase === "musica")!;
  const elemento = { tipo: "categoria", categoria_id: musica.id, cancion_id: null, titulo: null, duracion_seg: null, corte_id: null };
  const lista = await e.comando<{ id: number; nombre: string }[]>("guardar_clock", {
    clock: { id: null, nombre: "Tarde", color: "#7c5cff", objetivo_min: 5, relleno_categoria_id: musica.id, elementos: [elemento, elemento, elemento] },
  });
  const tarde = lista.find((c) => c.nombre === "Tarde")!;
  const fecha = fechaEn(2);
  await e.comando("guardar_rejilla_fecha", { celdas: [{ fecha, hora: 15, clock_id: tarde.id }] });

  const p = await abrirProgramacion();
  await p.getByRole("tab", { name: "🧾 Final Log" }).click();
  await p.getByRole("button", { name: "▶" }).click();
  await p.getByRole("button", { name: "▶" }).click();
  await esperarIgual(() => p.getByLabel("Fecha del Final Log").inputValue(), fecha);
  await p.getByText("Este día todavía no tiene Final Log.", { exact: false }).waitFor();
  await p.getByRole("button", { name: "⚙ Generar Final Log" }).click();
  await p.getByText(/^✅ Final Log listo: \d+ elementos en 1 hora\.$/).waitFor();
  const generado = await e.comando<{ items: unknown[]; aprobado: boolean }>("obtener_log_final", { fecha });
  assert.ok(generado.items.length > 0);
  await p.getByText("🟡 Sin aprobar").waitFor();
  await p.getByRole("button", { name: "✅ Aprobar" }).click();
  await p.getByText("✅ Final Log aprobado. Si lo cambias, hay que volver a aprobarlo.").waitFor();
  await esperarIgual(async () => (await e.comando<{ aprobado: boolean }>("obtener_log_final", { fecha })).aprobado, true);
  await p.getByRole("button", { name: "Quitar aprobación" }).waitFor();
  await p.getByRole("button", { name: new RegExp(`^${fecha} · ${generado.items.length} ✅$`) }).waitFor();
  await e.foto("programacion-log-final");
  assert.deepEqual(e.errores, []);
});

test("una canción agregada a una hora sin nada se guarda con el Clock de esa hora", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const manual = { tipo: "manual", categoria_id: null, cancion_id: null, titulo: "Saludos", duracion_seg: 3600, corte_id: null };
  const clock = (nombre: string, elementos: unknown[]) =>
    e.comando<{ id: number; nombre: string }[]>("guardar_clock", {
      clock: { id: null, nombre, color: "#3d8bff", objetivo_min: 60, relleno_categoria_id: null, elementos },
    });
  await clock("Con saludos", [manual]);
  const lista = await clock("Sin nada", []);
  const id = (nombre: string) => lista.find((c) => c.nombre === nombre)!.id;
  const fecha = fechaEn(3);
  await e.comando("guardar_rejilla_fecha", {
    celdas: [
      { fecha, hora: 15, clock_id: id("Con saludos") },
      { fecha, hora: 16, clock_id: id("Sin nada") },
    ],
  });

  const p = await abrirProgramacion();
  await p.getByRole("tab", { name: "🧾 Final Log" }).click();
  for (let i = 0; i < 3; i++) await p.getByRole("button", { name: "▶" }).click();
  await esperarIgual(() => p.getByLabel("Fecha del Final Log").inputValue(), fecha);
  await p.getByRole("button", { name: "⚙ Generar Final Log" }).click();
  await p.getByText(/^✅ Final Log listo: 1 elementos en 2 horas\.$/).waitFor();
  const hora = p.locator("section.hora-log", { hasText: "4 p. m. · Sin nada" });
  await hora.getByRole("button", { name: "＋ Agregar canción a esta hora..." }).click();
  await hora.getByLabel("＋ Agregar canción a esta hora...").selectOption({ index: 1 });
  await p.getByRole("button", { name: "💾 Guardar cambios" }).click();
  await p.getByText("✅ Cambios guardados (las horas se recalcularon solas)").waitFor();
  const guardado = await e.comando<{ items: { bloque_hora: number; clock: string; hora: string }[] }>("obtener_log_final", { fecha });
  assert.deepEqual(
    guardado.items.map((i) => [i.bloque_hora, i.clock, i.hora]),
    [
      [15, "Con saludos", "15:00:00"],
      [16, "Sin nada", "16:00:00"],
    ],
  );
  assert.deepEqual(e.errores, []);
});

test("el simulador muestra sus tarjetas y sus listas", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await abrirProgramacion();
  await p.getByRole("tab", { name: "🔮 Simulador" }).click();
  await p.getByText("Escoge cuántas horas y dale a 🔮 Simular.").waitFor();
  await p.getByLabel("Simular las próximas").selectOption({ label: "3 horas" });
  await p.getByRole("button", { name: "🔮 Simular" }).click();
  await p.getByText("Hora por hora").waitFor();
  for (const titulo of ["⚠ Reglas que no se cumplen", "🔁 Se repiten de más", "🕳 Espacios vacíos", "⏱ Tiempo de cada hora"]) await p.getByText(titulo).waitFor();
  assert.match((await p.getByText("canciones distintas", { exact: true }).locator("..").textContent()) ?? "", /^\d+canciones distintas/);

  // What if songs could come back after an hour: compare, then adopt the rules.
  await p.getByRole("button", { name: "🤔 ¿Qué pasaría si...?" }).click();
  const campo = p.getByLabel("La misma canción no vuelve antes de (min)");
  const antes = await campo.inputValue();
  await campo.fill("60");
  await campo.press("Tab");
  await p.getByText(`ahora: ${antes}`).waitFor();
  await p.getByRole("button", { name: "⚖ Comparar con lo de ahora" }).click();
  await p.getByRole("button", { name: "✅ Usar estas reglas en la programación real" }).click();
  await p.getByText("✅ Las reglas nuevas ya son las de la programación real. Vuelve a generar los Final Logs que ya estaban hechos.").waitFor();
  await esperarIgual(async () => (await e.comando<{ separacion_cancion_min: number }>("obtener_reglas_rotacion")).separacion_cancion_min, 60);
  await e.foto("programacion-simulador");
  assert.deepEqual(e.errores, []);
});

test("hoy a las 10:40: se genera desde las 11, un cambio sin guardar pide otro clic para cambiar de día, y se pone al aire sin aprobar", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const hoy = fechaEn(0);
  const categorias = await e.comando<{ id: number; clase: string }[]>("obtener_categorias");
  const musica = categorias.find((c) => c.clase === "musica")!;
  const elemento = { tipo: "categoria", categoria_id: musica.id, cancion_id: null, titulo: null, duracion_seg: null, corte_id: null };
  const lista = await e.comando<{ id: number; nombre: string }[]>("guardar_clock", {
    clock: { id: null, nombre: "Mediodía", color: "#33d17a", objetivo_min: 5, relleno_categoria_id: null, elementos: [elemento, elemento] },
  });
  const clock = lista.find((c) => c.nombre === "Mediodía")!;
  await e.comando("guardar_rejilla_fecha", { celdas: [{ fecha: hoy, hora: 11, clock_id: clock.id }] });

  const p = await e.contexto.newPage();
  e.seguirErrores(p);
  await p.clock.install({ time: new Date(`${hoy}T10:40:00-04:00`) });
  await p.goto(e.urlPagina);
  await p.locator(".marco").waitFor();
  await p.locator('[data-pantalla="programacion"]').click();
  await p.getByRole("tab", { name: "🧾 Final Log" }).click();
  await p.getByText(/ \(hoy\)$/).waitFor();
  await p.getByRole("button", { name: "⚙ Generar Final Log" }).click();
  await p.getByText(/^✅ Final Log listo: \d+ elementos en 1 hora \(desde las 11 a\. m\.\)\.$/).waitFor();
  const generado = await e.comando<{ items: { titulo: string }[] }>("obtener_log_final", { fecha: hoy });
  assert.ok(generado.items.length >= 2);

  await p.getByTitle("Quitar").first().click();
  await p.getByRole("button", { name: "💾 Guardar cambios" }).waitFor();
  await p.getByRole("button", { name: "▶" }).click();
  await p.getByText(/^⚠ Tienes cambios sin guardar/).waitFor();
  assert.equal(await p.getByLabel("Fecha del Final Log").inputValue(), hoy);

  await p.getByRole("button", { name: "📡 Poner al aire hoy" }).click();
  const confirmar = p.getByRole("dialog", { name: "📡 ¿Poner al aire un Final Log sin aprobar?" });
  await confirmar.getByRole("button", { name: "📡 Ponerlo al aire igual" }).click();
  await p.getByText("📡 El Final Log ya es la programación de hoy (lo de horas anteriores se dejó igual)").waitFor();
  const guardado = await e.comando<{ items: { titulo: string }[] }>("obtener_log_final", { fecha: hoy });
  assert.equal(guardado.items.length, generado.items.length - 1);
  const pauta = await e.comando<{ titulo: string }[]>("obtener_pauta");
  assert.deepEqual(pauta.map((f) => f.titulo), guardado.items.map((i) => i.titulo));
  await p.screenshot({ path: join(carpetaFotos, "programacion-al-aire.png") });
  await p.close();
  assert.deepEqual(e.errores, []);
});

// The sales screens in a real browser against the real program: a report of 750 aired spots (500
// rows on screen, the CSV downloaded byte by byte, the certificate alone in print), and
// "⚡ Meter cortes" at a page clock of 14:20.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { carpetaFotos, Entorno, esperarIgual, SIN_USUARIOS, tono } from "./entorno.ts";

const e = new Entorno();
const ZONA = "America/Santo_Domingo";
const fechaEn = (dias: number) => new Date(Date.now() + dias * 86400000).toLocaleDateString("en-CA", { timeZone: ZONA });

let spot: { id: number; titulo: string; duracion: number };

before(async () => {
  mkdirSync(carpetaFotos, { recursive: true });
  await e.iniciar();
  if (!e.hayUsuarios) return;
  [spot] = await e.comando<{ id: number; titulo: string; duracion: number }[]>("importar_rutas", { rutas: [tono(join(e.datos, 'Spot "Navidad".wav'), 30, 500)] });
  const clientes = await e.comando<{ id: number }[]>("guardar_cliente", {
    cliente: { id: null, nombre: "@Farmacia", empresa: "", contacto: "", telefono: "", correo: "", notas: "", activo: true },
  });
  await e.comando("guardar_campana", {
    campana: {
      id: null,
      cliente_id: clientes[0].id,
      nombre: "=Ofertas",
      fecha_inicio: fechaEn(-10),
      fecha_fin: fechaEn(20),
      dias: [],
      hora_desde: 0,
      hora_hasta: 24,
      por_dia: 0,
      total: 0,
      posicion: "cualquiera",
      prioridad: 1,
      audios: [spot.id],
      activa: true,
      notas: "",
    },
    offsetMin: -240,
  });
  await e.comando("guardar_plantilla_corte", {
    plantilla: { id: null, nombre: "Tanda", duracion_max_seg: 0, max_comerciales: 1, apertura_id: null, cierre_id: null, color: "#e5a50a" },
  });
  // 750 aired spots over the last five days.
  const entradas = Array.from({ length: 750 }, (_, i) => {
    const fecha = fechaEn(-1 - (i % 5));
    const s = 6 * 3600 + Math.floor(i / 5) * 60;
    const hora = [Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60].map((n) => String(n).padStart(2, "0")).join(":");
    return { fecha, hora, timestamp: 1_700_000_000_000 + i, titulo: spot.titulo, artista: "", categoria: "Comercial", tipo: "cancion", origen: "automatico", cancion_id: spot.id, duracion: 30 };
  });
  for (let i = 0; i < entradas.length; i += 25) await Promise.all(entradas.slice(i, i + 25).map((entrada) => e.comando("registrar_historial", { entrada })));
});
after(() => e.cerrar());

test("750 emisiones: 500 filas y la nota, el CSV byte a byte y el certificado solo en la impresión", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator('[data-pantalla="comerciales"]').click();
  await p.getByRole("tab", { name: "📊 Reportes y certificados" }).click();
  await p.getByLabel("Desde", { exact: true }).fill(fechaEn(-6));
  await p.getByRole("button", { name: "📊 Ver reporte" }).click();
  await p.getByText("750 emisiones").waitFor();
  assert.equal(await p.getByRole("table").getByRole("row").count(), 1 + 500);
  await p.getByText("…y 250 más (están todas en el CSV).").waitFor();
  await p.getByText("750 en el periodo · 750 en total").waitFor();

  const [descarga] = await Promise.all([p.waitForEvent("download"), p.getByRole("button", { name: "💾 Guardar en Excel (CSV)" }).click()]);
  const nombre = `reporte-comerciales-${fechaEn(-6)}-a-${fechaEn(0)}.csv`;
  assert.equal(descarga.suggestedFilename(), nombre);
  const bytes = readFileSync((await descarga.path())!);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const texto = bytes.subarray(3).toString("utf8");
  const lineas = texto.split("\r\n");
  assert.equal(lineas[0], '"Fecha";"Hora";"Comercial";"Campaña";"Cliente";"Duración (s)"');
  assert.match(lineas[1], /^"\d{4}-\d{2}-\d{2}";"\d{2}:\d{2}:\d{2}";"Spot ""Navidad""";"'=Ofertas";"'@Farmacia";"30"$/);
  assert.equal(lineas.length, 1 + 750 + 1 + 2);
  assert.equal(lineas[751], "");
  assert.equal(lineas[752], '"Campaña";"Cliente";"Emisiones en el periodo";"Emitidas en total";"Contratadas"');
  assert.equal(lineas[753], '"\'=Ofertas";"\'@Farmacia";"750";"750";"sin tope"');
  assert.ok(!texto.includes("\n\n") && !texto.endsWith("\n"));
  await p.getByText(`✅ Reporte guardado en ${nombre}`).waitFor();

  // The print dialog is replaced by a probe that looks at the page while it "prints".
  await p.evaluate(() => {
    const w = window as unknown as { vistas: unknown[] };
    w.vistas = [];
    window.print = () => {
      const cert = document.querySelector(".certificado-impresion") as HTMLElement | null;
      const marco = document.querySelector(".marco") as HTMLElement | null;
      w.vistas.push({
        certificado: cert ? cert.checkVisibility() : "falta",
        marco: marco ? marco.checkVisibility() : "falta",
        filas: cert?.querySelectorAll("tbody tr").length ?? 0,
        texto: cert?.innerText.replace(/\s+/g, " ").slice(0, 220) ?? "",
      });
    };
  });
  const vistas = () => p.evaluate(() => (window as unknown as { vistas: Record<string, unknown>[] }).vistas);
  await p.emulateMedia({ media: "print" });
  await p.getByRole("button", { name: "🖨 Certificado de emisión" }).click();
  await esperarIgual(async () => (await vistas()).length, 1);
  const [impresa] = await vistas();
  assert.equal(impresa.certificado, true);
  assert.equal(impresa.marco, false);
  assert.equal(impresa.filas, 750);
  assert.match(
    String(impresa.texto),
    /^Certificado de emisión La emisora Por medio del presente se certifica que la campaña =Ofertas del cliente @Farmacia se transmitió 750 veces entre el /,
  );
  await p.emulateMedia({ media: "screen" });
  await p.getByRole("button", { name: "🖨 Certificado de emisión" }).click();
  await esperarIgual(async () => (await vistas()).length, 2);
  assert.deepEqual([(await vistas())[1].certificado, (await vistas())[1].marco], [false, true]);
  assert.equal(await p.locator(".certificado-impresion").count(), 0);
  await e.foto("comerciales-reporte");
  assert.deepEqual(e.errores, []);
});

test("⚡ Meter cortes a las 14:20: cortes desde las 14:45, y la pauta se corre", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const hoy = fechaEn(0);
  await e.comando("crear_item_pauta", {
    hora: "15:00:00",
    titulo: "Tema de las tres",
    artista: "Pruebas",
    categoria: "Música",
    tipo: "cancion",
    ruta: "/no/existe.mp3",
    cancionId: null,
    duracion: 180,
    listaCarpeta: null,
    modoTransicion: "esperar_fin",
    listaCancionIds: [],
  });
  const p = await e.contexto.newPage();
  e.seguirErrores(p);
  await p.clock.install({ time: new Date(`${hoy}T14:20:00-04:00`) });
  await p.goto(e.urlPagina);
  await p.locator(".marco").waitFor();
  await p.locator('[data-pantalla="cortes-comerciales"]').click();
  await p.getByText("Tanda").first().waitFor();
  await p.getByLabel("Tipo de corte").selectOption({ label: "Tanda" });
  await p.getByLabel("En los minutos").fill("45, 15, 15, 75");
  await p.getByRole("button", { name: "⚡ Meter cortes" }).click();
  await p.getByText(/^✅ Se metieron 15 cortes en la programación de hoy \(15 audios\); lo demás se corrió para después\.$/).waitFor();
  const filas = await e.comando<{ hora: string; titulo: string; categoria: string; artista: string }[]>("obtener_pauta");
  const cortes = filas.filter((f) => f.categoria === "Comercial");
  // Each break of one 30 s spot starts 30 s later for every break before it.
  const dos = (n: number) => String(n).padStart(2, "0");
  const esperadas = Array.from({ length: 15 }, (_, k) => {
    const s = (14 * 60 + 45 + 30 * k) * 60 + 30 * k;
    return `${dos(Math.floor(s / 3600))}:${dos(Math.floor(s / 60) % 60)}:${dos(s % 60)}`;
  });
  assert.deepEqual(cortes.map((f) => f.hora), esperadas);
  assert.equal(cortes[0].artista, "@Farmacia · =Ofertas");
  assert.equal(filas.find((f) => f.titulo === "Tema de las tres")?.hora, "15:00:30");
  await p.getByText("🕒 Cortes de hoy").waitFor();
  await p.getByText(/^14:45 · 1 audio · 0:30$/).waitFor();
  await p.screenshot({ path: join(carpetaFotos, "cortes-comerciales.png") });
  await p.close();
  assert.deepEqual(e.errores, []);
});

test("Reportes: un día con historial muestra sus cifras, sus categorías y su detalle", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const p = await e.abrir();
  await p.locator('[data-pantalla="reportes"]').click();
  await p.getByText("Sin registros para este día.").waitFor();
  await p.getByLabel("Días con historial").selectOption(fechaEn(-1));
  await p.getByText("Comercial · 150").waitFor();
  assert.equal(await p.getByText("Canciones", { exact: true }).locator("..").textContent(), "150Canciones");
  await p.getByText("Tiempo de música").waitFor();
  assert.equal(await p.getByRole("list", { name: "Historial detallado" }).getByRole("listitem").count(), 150);
  await p.getByText('Comercial · canción · 0:30').first().waitFor();
  await e.foto("reportes");
  assert.deepEqual(e.errores, []);
});

test("un periodo con una sola emisión dice «1 emisión»", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  // A day of the campaign before the report's other days, with one aired spot.
  const fecha = fechaEn(-8);
  const entrada = { fecha, hora: "09:30:00", timestamp: 1_700_100_000_000, titulo: spot.titulo, artista: "", categoria: "Comercial", tipo: "cancion", origen: "automatico", cancion_id: spot.id, duracion: 30 };
  await e.comando("registrar_historial", { entrada });
  const p = await e.abrir();
  await p.locator('[data-pantalla="comerciales"]').click();
  await p.getByRole("tab", { name: "📊 Reportes y certificados" }).click();
  await p.getByLabel("Desde", { exact: true }).fill(fecha);
  await p.getByLabel("Hasta", { exact: true }).fill(fecha);
  await p.getByRole("button", { name: "📊 Ver reporte" }).click();
  await p.getByText("1 emisión", { exact: true }).waitFor();
  await p.getByText("1 en el periodo · 751 en total").waitFor();
  assert.deepEqual(e.errores, []);
});

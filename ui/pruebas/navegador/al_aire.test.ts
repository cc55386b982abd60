// The page on air against the real program on the null audio device: the automatic engine plays
// a day of rows with generated audio files, skips a file that does not open, and gives up into
// Manual after too many failures in a row.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { carpetaFotos, Entorno, esperarIgual, horaPagina, SIN_USUARIOS, tono } from "./entorno.ts";
import { fingirFaltantes, historialDeHoy } from "./fingidos.ts";

const e = new Entorno();
const fingido: Record<string, unknown>[] = [];
const historial = () => historialDeHoy((n, a) => e.comando(n, a), fingido);
const hora = horaPagina;

interface Cancion {
  id: number;
  ruta: string;
  titulo: string;
  duracion: number;
}
let canciones: Cancion[] = [];

before(async () => {
  await e.iniciar();
  mkdirSync(carpetaFotos, { recursive: true });
  if (!e.hayUsuarios) return;
  const rutas = [tono(join(e.datos, "uno.wav"), 8, 440), tono(join(e.datos, "dos.wav"), 8, 550), tono(join(e.datos, "tres.wav"), 8, 660)];
  canciones = await e.comando<Cancion[]>("importar_rutas", { rutas });
  writeFileSync(join(e.datos, "roto.mp3"), "esto no es audio");
  await fingirFaltantes(e.pagina, {
    registrar_historial: (a) => void fingido.push(a.entrada as Record<string, unknown>),
    elegir_por_reglas: (a) => ({ cancion_id: (a.candidatos as number[]).find((id) => !(a.excluir as number[]).includes(id)) ?? null }),
    ordenar_por_reglas: (a) => a.candidatos,
  });
});
after(() => e.cerrar());

async function fila(h: string, f: Record<string, unknown>): Promise<void> {
  await e.comando("crear_item_pauta", { hora: h, artista: "Pruebas", categoria: "Música", modoTransicion: "esperar_fin", ...f });
}

const porTitulo = (t: string) => canciones.find((c) => c.titulo === t)!;

test("un día de filas suena solo: cruces, un archivo roto saltado y un bloque manual", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  // The page is open first: the rows it plays reach it as a change made elsewhere, and their
  // times count from now, however long the browser took to start.
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();
  const base = new Date();
  const uno = porTitulo("uno");
  const dos = porTitulo("dos");
  await fila(hora(base, -1), { titulo: "uno", tipo: "cancion", ruta: uno.ruta, cancionId: uno.id, duracion: uno.duracion });
  await fila(hora(base, 6), { titulo: "roto", tipo: "cancion", ruta: join(e.datos, "roto.mp3"), duracion: 8 });
  await fila(hora(base, 12), { titulo: "Noticias", categoria: "Programa", tipo: "manual" });
  await fila(hora(base, 16), { titulo: "dos", tipo: "cancion", ruta: dos.ruta, cancionId: dos.id, duracion: dos.duracion });
  // The next-song card shows the first row still to come: the change reached the page.
  await p.locator('[data-tarjeta="siguiente"]').getByText("roto").waitFor();
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.getByText("▶ Motor automático: uno — Pruebas").waitFor({ timeout: 5000 });
  await esperarIgual(async () => (await p.locator(".insignia-aire").textContent()) ?? "", "ON AIR");
  await e.foto("al-aire-automatico");
  // "uno" mixes at 5 s into "roto", which does not open: skipped at once to the manual block.
  await p.getByText('No se pudo reproducir "roto.mp3" — saltando a la siguiente.').waitFor({ timeout: 15000 });
  await p.getByText("▶ Motor automático: bloque manual en curso (sin audio).").waitFor({ timeout: 15000 });
  await p.getByText("▶ Motor automático: dos — Pruebas").waitFor({ timeout: 15000 });
  await esperarIgual(async () => (await historial()).map((h) => `${h.titulo}/${h.tipo}/${h.origen}`), ["uno/cancion/automatico", "Noticias/manual/automatico", "dos/cancion/automatico"], 10000);
  assert.deepEqual(e.errores, []);
});

test("más de quince canciones fallidas seguidas: nota crítica y Manual", async (t) => {
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const filas = await e.comando<{ id: number }[]>("obtener_pauta");
  await e.comando("aplicar_cambios_pauta", { eliminar: filas.map((f) => f.id), horas: [], nuevos: [] });
  const base = new Date();
  for (let i = 0; i < 22; i++) await fila(hora(base, i - 1), { titulo: `roto ${i}`, tipo: "cancion", ruta: join(e.datos, "roto.mp3"), duracion: 8 });
  const p = e.pagina;
  await p.getByRole("button", { name: "Automático", exact: true }).click();
  await p.getByText("El motor automático encontró varias canciones fallidas seguidas y se detuvo. Revisa la pauta o la biblioteca.").waitFor({ timeout: 20000 });
  await esperarIgual(async () => p.getByRole("button", { name: "Manual", exact: true }).getAttribute("aria-pressed"), "true");
  await e.foto("al-aire-fallos");
  await p.getByRole("button", { name: "Descartar" }).click();
  assert.equal((await historial()).filter((h) => String(h.titulo).startsWith("roto")).length, 0);
});


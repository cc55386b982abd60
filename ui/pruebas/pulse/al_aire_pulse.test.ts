// The page left in Automático plays a short day on a real PulseAudio (the one PULSE_SERVER names,
// started by tests/sistema/al_aire_pulse.sh with a null sink): every row is recorded in the play
// history, and a recording of the sink's monitor holds sound from the first song to the last, the
// songs overlapping at each change.
import assert from "node:assert/strict";
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { carpetaFotos, Entorno, esperarIgual, horaPagina, SIN_USUARIOS, tono } from "../navegador/entorno.ts";

// A loaded machine starves a normal-priority output thread and the sink plays silence it never
// asked for: the program runs at the real-time priority PulseAudio takes, when the machine allows.
const tiempoReal = spawnSync("chrt", ["-r", "5", "true"]).status === 0;
const e = new Entorno({ audio: "servidor", lanzador: tiempoReal ? ["chrt", "-r", "5"] : [] });
const TONOS = { uno: 440, dos: 660, tres: 880 } as const;
type Nombre = keyof typeof TONOS;
let grabadora: ChildProcess | null = null;

before(async () => {
  await e.iniciar();
  mkdirSync(carpetaFotos, { recursive: true });
});
after(async () => {
  grabadora?.kill("SIGTERM");
  await e.cerrar();
});

// Amplitude of `hz` in a window of a mono signal (Goertzel).
function amplitud(x: Float32Array, hz: number, tasa: number): number {
  const w = (2 * Math.PI * hz) / tasa;
  const c = 2 * Math.cos(w);
  let s1 = 0;
  let s2 = 0;
  for (const v of x) {
    const s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const re = s1 - s2 * Math.cos(w);
  const im = s2 * Math.sin(w);
  return (2 * Math.sqrt(re * re + im * im)) / x.length;
}

const TASA = 44100;
const VENTANA = 2205; // 50 ms

/**
 * The recording (stereo float, left channel) as 50 ms windows, each the set of songs heard in it:
 * "" is silence, "uno+dos" both at once. The monitor delivers nothing while the sink is idle, so
 * positions are the recording's own, not the wall clock's.
 */
function ventanas(ruta: string): string[] {
  const b = readFileSync(ruta);
  const n = Math.floor(b.length / (VENTANA * 8));
  const izq = new Float32Array(VENTANA);
  const v: string[] = [];
  for (let w = 0; w < n; w++) {
    for (let i = 0; i < VENTANA; i++) izq[i] = b.readFloatLE((w * VENTANA + i) * 8);
    const oidas = (Object.keys(TONOS) as Nombre[]).filter((k) => amplitud(izq, TONOS[k], TASA) > 0.015);
    v.push(oidas.join("+"));
  }
  return v;
}

/** The windows in runs, for a failure's message: "uno×80 uno+dos×40 …". */
const resumen = (v: string[]) => {
  const r: string[] = [];
  for (let i = 0; i < v.length; ) {
    let j = i;
    while (j < v.length && v[j] === v[i]) j++;
    r.push(`${v[i] || "silencio"}×${j - i}`);
    i = j;
  }
  return r.join(" ");
};

const pactl = (...a: string[]) => spawnSync("pactl", a, { encoding: "utf8" }).stdout ?? "";

test("en Automático sobre PulseAudio suenan tres filas con cruces, todas en el historial", async (t) => {
  if (!process.env.PULSE_SERVER) return t.skip("OMITIDA: sin PULSE_SERVER (lo pone tests/sistema/al_aire_pulse.sh)");
  if (!e.hayUsuarios) return t.skip(SIN_USUARIOS);
  const rutas = (Object.keys(TONOS) as Nombre[]).map((k) => tono(join(e.datos, `${k}.wav`), 12, TONOS[k]));
  const canciones = await e.comando<{ id: number; ruta: string; titulo: string; duracion: number }[]>("importar_rutas", { rutas });
  const p = await e.abrir();
  await p.getByText("🎚 Esta pantalla maneja la emisora").waitFor();

  const grabacion = join(e.datos, "monitor.raw");
  grabadora = spawn("parecord", ["--device=@DEFAULT_MONITOR@", "--raw", "--format=float32le", `--rate=${TASA}`, "--channels=2", "--latency-msec=50", grabacion], { stdio: "ignore" });
  await esperarIgual(async () => pactl("list", "short", "source-outputs").trim() !== "", true);

  // Rows a minute apart: each next one is near enough to start early at the mix point of the one
  // before, so the day plays the same however long the browser took; the manual block ends it.
  // The rows come first: Automático with nothing due would hold the air with a fill, and a fill of
  // one of these songs just before its row is that row's airing.
  const base = new Date();
  const fila = (s: number, f: Record<string, unknown>) =>
    e.comando("crear_item_pauta", { hora: horaPagina(base, s), artista: "Pruebas", categoria: "Música", modoTransicion: "esperar_fin", ...f });
  for (const [i, c] of canciones.entries()) {
    await fila(i === 0 ? -1 : i * 30, { titulo: c.titulo, tipo: "cancion", ruta: c.ruta, cancionId: c.id, duracion: c.duracion });
  }
  await fila(100, { titulo: "Cierre", categoria: "Programa", tipo: "manual" });
  await p.getByRole("button", { name: "Automático", exact: true }).click();

  await p.getByText("▶ Motor automático: uno — Pruebas").waitFor({ timeout: 20000 });
  await e.foto("al-aire-pulse");
  await p.getByText("▶ Motor automático: bloque manual en curso (sin audio).").waitFor({ timeout: 90000 });
  const fecha = base.toLocaleDateString("en-CA", { timeZone: "America/Santo_Domingo" });
  await esperarIgual(
    async () => (await e.comando<Record<string, unknown>[]>("obtener_historial", { fecha })).map((h) => `${h.titulo}/${h.tipo}/${h.origen}`),
    ["uno/cancion/automatico", "dos/cancion/automatico", "tres/cancion/automatico", "Cierre/manual/automatico"],
    10000,
  );
  grabadora.kill("SIGTERM");
  await new Promise((ok) => (grabadora!.exitCode !== null ? ok(null) : grabadora!.once("exit", ok)));
  grabadora = null;

  const v = ventanas(grabacion);
  const desde = v.indexOf("uno");
  const hasta = v.lastIndexOf("tres");
  assert.ok(desde >= 0 && hasta > desde, resumen(v));
  const dia = v.slice(desde, hasta + 1);
  t.diagnostic(resumen(dia));
  // Each change is a cross-fade: both songs sound together, in the day's order.
  const primera = (x: string) => dia.indexOf(x);
  const orden = ["uno", "uno+dos", "dos", "dos+tres", "tres"].map(primera);
  assert.ok(orden.every((x, i) => x >= 0 && (i === 0 || x > orden[i - 1])), resumen(dia));
  // No gap: a silent stretch of a second would be the air going dead between songs.
  let seguidas = 0;
  let peor = 0;
  for (const x of dia) {
    seguidas = x === "" ? seguidas + 1 : 0;
    peor = Math.max(peor, seguidas);
  }
  assert.ok(peor < 20, `silencio de ${peor * 50} ms: ${resumen(dia)}`);
  assert.deepEqual(e.errores, []);
});

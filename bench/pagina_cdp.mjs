// The page left in Automático for 60 s in Chromium against the real server mode, with 500 rows in
// today's running order and 50,000 songs in the library: the share of the main thread its tasks
// take (CDP Performance.getMetrics, TaskDuration, ScriptDuration), the CPU time the renderer's main
// thread and its whole process were given (/proc, so a loaded machine's waits do not count), how
// long the library map takes to arrive, how long the Inicio list of 500 rows takes to draw, and how
// long Música takes to show its first songs when entered while on air.
//   node bench/pagina_cdp.mjs [seconds]
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { meta } from "./metas_pagina.mjs";

const aqui = dirname(fileURLToPath(import.meta.url));
const { chromium } = createRequire(join(aqui, "..", "ui", "package.json"))("playwright-core");
const binario = process.env.ORQUIL_BINARIO ?? join(aqui, "..", "build", "orquil");
const segundos = Number(process.argv[2] ?? 60);
const datos = mkdtempSync(join(tmpdir(), "orquil-bench-cdp-"));
const perfil = mkdtempSync(join(tmpdir(), "orquil-bench-cdp-perfil-"));

function tono(ruta, seg, hz) {
  const tasa = 22050, n = Math.round(seg * tasa), b = Buffer.alloc(44 + n * 2);
  b.write("RIFF", 0); b.writeUInt32LE(36 + n * 2, 4); b.write("WAVEfmt ", 8); b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(tasa, 24); b.writeUInt32LE(tasa * 2, 28);
  b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write("data", 36); b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * hz * i) / tasa)), 44 + i * 2);
  writeFileSync(ruta, b);
  return ruta;
}

async function arrancar() {
  const p = spawn(binario, ["--servidor"], { env: { ...process.env, ORQUIL_DATOS: datos, ORQUIL_AUDIO: "nulo" }, stdio: ["ignore", "pipe", "inherit"] });
  const linea = await new Promise((ok, mal) => {
    const t = setTimeout(() => mal(new Error("el programa no dijo su dirección")), 30000);
    createInterface({ input: p.stdout }).once("line", (l) => (clearTimeout(t), ok(l.trim())));
  });
  return { p, url: linea };
}
// Chromium's renderers descend from this process (through the browser and its zygote); the page's is
// the one that works. Clock ticks of user plus system time, of the whole process and of its main
// thread (whose id is the process's own).
const TICS = Number(spawnSync("getconf", ["CLK_TCK"]).stdout.toString().trim() || 100);
function tics(ruta) {
  try {
    const campos = readFileSync(ruta, "utf8").replace(/^.*\) /s, "").split(" ");
    return Number(campos[11]) + Number(campos[12]);
  } catch {
    return null;
  }
}
function renderizadores() {
  const padres = new Map();
  const tipo = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      padres.set(Number(d), Number(readFileSync(`/proc/${d}/stat`, "utf8").replace(/^.*\) /s, "").split(" ")[1]));
      tipo.set(Number(d), readFileSync(`/proc/${d}/cmdline`, "utf8").includes("--type=renderer"));
    } catch {}
  }
  const mio = (pid) => {
    for (let p = pid, n = 0; p > 1 && n < 10; p = padres.get(p) ?? 0, n++) if (p === process.pid) return true;
    return false;
  };
  return [...tipo].filter(([pid, r]) => r && mio(pid)).map(([pid]) => pid);
}
const cpuRenderizadores = () =>
  new Map(renderizadores().map((pid) => [pid, { proceso: tics(`/proc/${pid}/stat`), principal: tics(`/proc/${pid}/task/${pid}/stat`) }]));

const parar = (p) => new Promise((ok) => (p.once("exit", ok), p.kill("SIGTERM")));

try {
  // The first start creates the database; the catalogue and the day go in with SQL, as a big
  // station's would already be there.
  const primero = await arrancar();
  const u = new URL(primero.url);
  await fetch(`${u.origin}/api/cmd/obtener_pauta`, { method: "POST", headers: { "Content-Type": "application/json", "X-Orquil-Token": u.searchParams.get("t") ?? "" }, body: "{}" });
  // A station already set up: the first-run welcome does not cover the page.
  await fetch(`${u.origin}/api/cmd/guardar_config_app`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Orquil-Token": u.searchParams.get("t") ?? "" },
    body: JSON.stringify({ clave: "bienvenida", valor: JSON.stringify({ hecha: true }) }),
  });
  await parar(primero.p);
  const audio = tono(join(datos, "tono.wav"), 45, 440);
  const dos = (n) => String(n).padStart(2, "0");
  const sql = [
    "BEGIN;",
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)
     INSERT INTO canciones (ruta, titulo, artista, duracion) SELECT '/musica/' || i || '.mp3', 'Canción ' || i, 'Artista ' || (i % 2000), 180 + (i % 60) FROM n;`,
  ];
  for (let i = 0; i < 500; i++) {
    const s = Math.floor((i * 86400) / 500);
    const hora = `${dos(Math.floor(s / 3600))}:${dos(Math.floor(s / 60) % 60)}:${dos(s % 60)}`;
    sql.push(`INSERT INTO pauta (hora, titulo, artista, categoria, tipo, ruta, cancion_id, duracion, modo_transicion) VALUES ('${hora}', 'Fila ${i}', 'Banco', 'Música', 'cancion', '${audio}', ${i + 1}, 45, 'esperar_fin');`);
  }
  sql.push("COMMIT;");
  const r = spawnSync("sqlite3", [join(datos, "orquil.db")], { input: sql.join("\n") });
  if (r.status !== 0) throw new Error(String(r.stderr).split("\n").slice(0, 3).join("\n"));

  const { p: programa, url } = await arrancar();
  const contexto = await chromium.launchPersistentContext(perfil, {
    executablePath: process.env.ORQUIL_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu"],
    viewport: { width: 1400, height: 860 },
  });
  const pagina = contexto.pages()[0] ?? (await contexto.newPage());
  const t0 = Date.now();
  await pagina.goto(url);
  await pagina.getByText("🎚 Esta pantalla maneja la emisora").waitFor({ timeout: 60000 });
  await pagina.locator('[data-tarjeta="siguiente"]').getByText("Fila").waitFor({ timeout: 60000 });
  const carga = Date.now() - t0;
  // The Inicio list drawn afresh: from the menu click to the first painted row (goal < 150 ms).
  const dibujos = [];
  for (let k = 0; k < 5; k++) {
    await pagina.getByRole("navigation", { name: "Menú" }).getByRole("button", { name: "Playlist" }).click();
    await pagina.locator(".pantalla-playlist").waitFor();
    dibujos.push(
      await pagina.evaluate(async () => {
        const t0 = performance.now();
        [...document.querySelectorAll(".menu-entrada")].find((b) => b.textContent.includes("Inicio")).click();
        for (;;) {
          await new Promise((r) => requestAnimationFrame(r));
          if (document.querySelector(".tabla-pauta tr.fila-pauta")) return performance.now() - t0;
        }
      }),
    );
  }
  await pagina.getByRole("button", { name: "Automático", exact: true }).click();
  const cdp = await contexto.newCDPSession(pagina);
  await cdp.send("Performance.enable");
  const metricas = async () => {
    const m = (await cdp.send("Performance.getMetrics")).metrics;
    const de = (n) => m.find((x) => x.name === n)?.value ?? 0;
    return { tareas: de("TaskDuration"), guion: de("ScriptDuration"), diseno: de("LayoutDuration"), estilo: de("RecalcStyleDuration") };
  };
  // The window measures the page at rest in Automático: the collection of what loading 50,000
  // songs and drawing the list five times left behind is done before it, not counted in it.
  await new Promise((ok) => setTimeout(ok, 5000));
  await cdp.send("HeapProfiler.collectGarbage");
  await new Promise((ok) => setTimeout(ok, 3000));
  const antes = await metricas();
  const cpuAntes = cpuRenderizadores();
  const desde = Date.now();
  await new Promise((ok) => setTimeout(ok, segundos * 1000));
  const despues = await metricas();
  const cpuDespues = cpuRenderizadores();
  const pared = (Date.now() - desde) / 1000;
  const usado = despues.tareas - antes.tareas;
  // The page's renderer: the one whose main thread was given the most CPU over the window.
  let cpu = { principal: 0, proceso: 0 };
  for (const [pid, a] of cpuAntes) {
    const d = cpuDespues.get(pid);
    if (!d || a.principal === null || d.principal === null) continue;
    const esta = { principal: (d.principal - a.principal) / TICS, proceso: (d.proceso - a.proceso) / TICS };
    if (esta.principal >= cpu.principal) cpu = esta;
  }
  const cargaMaquina = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  // Entering Música while on air: from the menu click to the first song row drawn (goal ≤ 1.5 s).
  const musica = await pagina.evaluate(async () => {
    const t0 = performance.now();
    document.querySelector('[data-pantalla="biblioteca"]').click();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (document.querySelector("table tbody .musica-titulo")) return performance.now() - t0;
      if (performance.now() - t0 > 30000) throw new Error("Música no mostró canciones en 30 s");
    }
  });
  console.log(`página hasta la siguiente fila con 50.000 canciones y 500 filas: ${carga} ms`);
  console.log(`lista de Inicio con 500 filas, del clic a la primera fila pintada: ${dibujos.map((m) => m.toFixed(0)).join(", ")} ms (meta < 150 ms)`);
  const pc = (x) => `${((100 * x) / pared).toFixed(2)} %`;
  console.log(`${pared.toFixed(0)} s en Automático (carga ${cargaMaquina}):`);
  console.log(`  tareas del hilo principal (Chromium, TaskDuration) ${(usado * 1000).toFixed(0)} ms = ${pc(usado)} (meta < 3 %); de ellas guion ${pc(despues.guion - antes.guion)}, estilo ${pc(despues.estilo - antes.estilo)}, diseño ${pc(despues.diseno - antes.diseno)}`);
  console.log(`  CPU del hilo principal del renderizador (/proc) ${(cpu.principal * 1000).toFixed(0)} ms = ${pc(cpu.principal)} (meta < 3 %); proceso entero ${pc(cpu.proceso)}`);
  console.log(`entrar a Música en Automático, del clic a la primera canción: ${musica.toFixed(0)} ms (meta ≤ 1500 ms)`);
  const mediana = [...dibujos].sort((a, b) => a - b)[Math.floor(dibujos.length / 2)];
  meta(import.meta.url, "lista de Inicio con 500 filas, del clic a la primera fila pintada (mediana)", mediana, 150, "ms");
  meta(import.meta.url, "entrar a Música en Automático con 50.000 canciones, hasta ver filas", musica, 1500, "ms");
  meta(import.meta.url, "hilo principal en Automático con 500 filas y 50.000 canciones", (100 * usado) / pared, 3, "%");
  meta(import.meta.url, "CPU del hilo principal del renderizador en Automático", (100 * cpu.principal) / pared, 3, "%");
  await contexto.close();
  await parar(programa);
} finally {
  rmSync(datos, { recursive: true, force: true });
  rmSync(perfil, { recursive: true, force: true });
}

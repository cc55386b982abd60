// The planning and sales screens' page benchmarks: the commercial report's CSV of 10,000 spots
// built in node (goal: under 100 ms), and a 24-hour final log of 600 items drawn in Chromium
// (goal: under 300 ms; an edit draws its hour only).
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tmpdir } from "node:os";
import { readFileSync } from "node:fs";
import { meta } from "./metas_pagina.mjs";

const aqui = dirname(fileURLToPath(import.meta.url));
const requerir = createRequire(join(aqui, "..", "ui", "package.json"));
const { build } = requerir("esbuild");
const comun = { bundle: true, nodePaths: [join(aqui, "..", "ui", "node_modules")], logLevel: "warning", jsx: "automatic", jsxImportSource: "preact" };

const csv = join(tmpdir(), `orquil-bench-csv-${process.pid}.mjs`);
await build({
  ...comun,
  stdin: {
    contents: `
      import { textoCsv } from "./ui/src/estado/comercial.ts";
      import { meta } from "./bench/metas_pagina.mjs";
      const filas = Array.from({ length: 10000 }, (_, i) => ({ fecha: "2026-12-" + String(1 + (i % 28)).padStart(2, "0"), hora: "10:15:00",
        comercial: i % 50 ? "Spot " + i : '=Spot "especial" ' + i, campana: "Ofertas " + (i % 30), cliente: "Cliente " + (i % 12), duracion: 29.6 }));
      const resumen = Array.from({ length: 30 }, (_, i) => ({ campana_id: i, campana: "Ofertas " + i, cliente: "Cliente " + (i % 12), emisiones: 333, contratadas: i % 2 ? 0 : 500, total_emitidas: 400 }));
      const veces = [];
      for (let k = 0; k < 15; k++) { const t0 = performance.now(); textoCsv({ filas, resumen }); veces.push(performance.now() - t0); }
      veces.sort((a, b) => a - b);
      console.log("CSV de 10.000 emisiones: mediana " + veces[7].toFixed(1) + " ms, peor " + veces[14].toFixed(1) + " ms (meta < 100 ms)");
      meta("pagina_planificacion", "CSV de 10.000 emisiones, mediana", veces[7], 100, "ms");
    `,
    resolveDir: join(aqui, ".."),
    loader: "ts",
  },
  outfile: csv,
  platform: "node",
  format: "esm",
});
await import(csv);

const pagina = join(tmpdir(), `orquil-bench-log-${process.pid}.js`);
await build({ ...comun, entryPoints: [join(aqui, "pagina_planificacion.tsx")], outfile: pagina, platform: "browser", format: "iife", target: "chrome100" });
const { chromium } = requerir("playwright-core");
const navegador = await chromium.launch({ executablePath: process.env.ORQUIL_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
try {
  const p = await navegador.newPage();
  await p.setContent(`<!doctype html><html><body><script>${readFileSync(pagina, "utf8")}</script></body></html>`);
  const veces = [];
  let ultimo;
  for (let k = 0; k < 7; k++) {
    ultimo = await p.evaluate(() => window.medir());
    veces.push(ultimo);
  }
  const med = (f) => veces.map(f).sort((a, b) => a - b)[3];
  console.log(
    `Final Log de ${ultimo.filas} filas: se dibuja en ${med((v) => v.primero).toFixed(1)} ms (meta < 300 ms); una edición en ${med((v) => v.edicion).toFixed(1)} ms, ` +
      `${ultimo.horasDibujadas} ${ultimo.horasDibujadas === 1 ? "hora dibujada" : "horas dibujadas"} de nuevo (meta: solo la suya)`,
  );
  meta("pagina_planificacion", `Final Log de ${ultimo.filas} filas: se dibuja, mediana`, med((v) => v.primero), 300, "ms");
  meta("pagina_planificacion", "Final Log: horas dibujadas de nuevo tras una edición", ultimo.horasDibujadas, 1, "horas");
} finally {
  await navegador.close();
}

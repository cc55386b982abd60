// Bundles the TypeScript tests for node and runs them with node's own test runner.
//   node pruebas/correr.mjs unidad      pure page logic (mock bridge, fake clock)
//   node pruebas/correr.mjs navegador   the whole page in Chromium against `orquil --servidor`
//   a third argument keeps only the test files whose name contains it
import { build } from "esbuild";
import { spawnSync } from "node:child_process";
import { readdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const aqui = dirname(fileURLToPath(import.meta.url));
const tipo = process.argv[2] ?? "unidad";
const fuente = join(aqui, tipo);
const salida = join(aqui, "..", ".pruebas", tipo);
rmSync(salida, { recursive: true, force: true });

const filtro = process.argv[3] ?? "";
const entradas = readdirSync(fuente)
  .filter((f) => /\.test\.tsx?$/.test(f) && f.includes(filtro))
  .map((f) => join(fuente, f));
await build({
  entryPoints: entradas,
  outdir: salida,
  outExtension: { ".js": ".mjs" },
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  packages: "external",
  jsx: "automatic",
  jsxImportSource: "preact",
  sourcemap: "inline",
  logLevel: "warning",
});

const archivos = readdirSync(salida).filter((f) => f.endsWith(".mjs")).map((f) => join(salida, f));
// This reporter lists every failure again at the very end, where a truncated log still shows it.
const r = spawnSync(process.execPath, ["--enable-source-maps", "--test", "--test-reporter=spec", "--test-concurrency=4", ...archivos], {
  stdio: "inherit",
});
process.exit(r.status ?? 1);

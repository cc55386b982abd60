// Runs the page's on-air benchmark: bundles bench/pagina_pauta.ts with the page's own esbuild.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tmpdir } from "node:os";

const aqui = dirname(fileURLToPath(import.meta.url));
const { build } = createRequire(join(aqui, "..", "ui", "package.json"))("esbuild");
const salida = join(tmpdir(), `orquil-bench-pauta-${process.pid}.mjs`);
await build({
  entryPoints: [join(aqui, "pagina_pauta.ts")],
  outfile: salida,
  bundle: true,
  platform: "node",
  format: "esm",
  nodePaths: [join(aqui, "..", "ui", "node_modules")],
  logLevel: "warning",
});
await import(salida);

// Runs a page benchmark (bench/pagina_al_aire.ts unless another bench/*.ts is named) bundled
// with the page's own esbuild.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { tmpdir } from "node:os";

const aqui = dirname(fileURLToPath(import.meta.url));
const { build } = createRequire(join(aqui, "..", "ui", "package.json"))("esbuild");
const salida = join(tmpdir(), `orquil-bench-pagina-${process.pid}.mjs`);
await build({
  entryPoints: [join(aqui, process.argv[2] ?? "pagina_al_aire.ts")],
  outfile: salida,
  bundle: true,
  platform: "node",
  format: "esm",
  nodePaths: [join(aqui, "..", "ui", "node_modules")],
  logLevel: "warning",
});
await import(salida);

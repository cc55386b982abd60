// Runs the Música screen benchmark: bundles bench/pagina_musica.ts with the page's own esbuild,
// next to the page's modules so Playwright resolves from there. Needs build/orquil.
import { createRequire } from "node:module";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const aqui = dirname(fileURLToPath(import.meta.url));
const ui = join(aqui, "..", "ui");
const { build } = createRequire(join(ui, "package.json"))("esbuild");
mkdirSync(join(ui, ".pruebas"), { recursive: true });
const salida = join(ui, ".pruebas", `bench-musica-${process.pid}.mjs`);
await build({
  entryPoints: [join(aqui, "pagina_musica.ts")],
  outfile: salida,
  bundle: true,
  platform: "node",
  format: "esm",
  packages: "external",
  jsx: "automatic",
  jsxImportSource: "preact",
  logLevel: "warning",
});
process.env.ORQUIL_BINARIO ??= join(aqui, "..", "build", "orquil");
await import(salida);

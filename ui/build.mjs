// Builds the page into dist/: index.html, one script and one style sheet under assets/, and the
// drawings copied as they are. The program embeds exactly what lands in dist/.
import { build } from "esbuild";
import { cpSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const aqui = dirname(fileURLToPath(import.meta.url));
const dist = join(aqui, "dist");

rmSync(dist, { recursive: true, force: true });
mkdirSync(join(dist, "assets"), { recursive: true });
cpSync(join(aqui, "publico"), dist, { recursive: true });

await build({
  entryPoints: { app: join(aqui, "src", "main.tsx") },
  outdir: join(dist, "assets"),
  bundle: true,
  format: "esm",
  target: ["chrome100", "safari15"],
  minify: true,
  sourcemap: false,
  legalComments: "none",
  jsx: "automatic",
  jsxImportSource: "preact",
  logLevel: "warning",
});

// Builds the page into dist/: index.html, one script and one style sheet under assets/, and the
// drawings copied as they are. The program embeds exactly what lands in dist/.
import { build } from "esbuild";
import { cpSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const aqui = dirname(fileURLToPath(import.meta.url));
const dist = join(aqui, "dist");

// The version shown before the shell answers comes from the one place the build declares it.
const cmake = readFileSync(join(aqui, "..", "CMakeLists.txt"), "utf8");
const version = /project\(orquil VERSION ([0-9.]+)/.exec(cmake)?.[1] ?? "0.0.0";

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
  define: { __VERSION_PROGRAMA__: JSON.stringify(version) },
  logLevel: "warning",
});

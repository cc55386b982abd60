#!/usr/bin/env bash
# Builds the page (ui/dist) for embedding; called by the build with the ui folder and a stamp file.
set -euo pipefail
ui="$1"
sello="$2"
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "ERROR: falta Node.js (node y npm) para construir la página; ejecuta: bash scripts/instalar.sh" >&2
  exit 1
fi
if [ ! -d "$ui/node_modules" ]; then
  echo "ERROR: faltan los paquetes de la página ($ui/node_modules); ejecuta: bash scripts/instalar.sh" >&2
  exit 1
fi
cd "$ui"
# A clean output folder, so files of an older build never get embedded.
rm -rf dist
npm run --silent build
if [ ! -f dist/index.html ]; then
  echo "ERROR: la construcción de la página no dejó dist/index.html" >&2
  exit 1
fi
touch "$sello"

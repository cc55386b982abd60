#!/usr/bin/env bash
# The page: type check, its pure logic, and the whole page in Chromium against this build's
# `orquil --servidor`, which serves the page embedded at build time. Argument 1: the orquil binary.
set -euo pipefail
binario="$(realpath "$1")"
cd "$(dirname "$0")/../../ui"
if [ ! -d node_modules ]; then npm ci --no-audit --no-fund; fi
npx tsc --noEmit
node pruebas/correr.mjs unidad
ORQUIL_BINARIO="$binario" node pruebas/correr.mjs navegador

#!/usr/bin/env bash
# Runs clang's thread-safety analysis over the program's sources (src/): the locks and the members
# they guard are annotated with the macros of src/core/reglas_hilos.hpp, which say nothing to g++.
# Only the analysis runs, no object is written; build-hilos/ holds the clang configuration. Prints
# every thread-safety warning and fails when there is one.
#   scripts/analisis_hilos.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
cmake -S . -B build-hilos -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORQUIL_VENTANA=OFF >/dev/null
python3 - "$jobs" "$PWD" <<'PY'
import json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

jobs, raiz = int(sys.argv[1]), sys.argv[2]
entradas = [e for e in json.load(open("build-hilos/compile_commands.json"))
            if e["file"].startswith(os.path.join(raiz, "src", "")) and e["file"].endswith(".cpp")]

def analizar(e):
    args = shlex.split(e["command"])
    while args and os.path.basename(args[0]) == "ccache":
        args.pop(0)
    limpios, saltar = [], False
    for a in args:
        if saltar:
            saltar = False
        elif a == "-o":
            saltar = True
        else:
            limpios.append(a)
    # Only the analysis judges here: the rest of clang's warnings are the fuzzing build's business.
    limpios += ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]
    r = subprocess.run(limpios, cwd=e["directory"], capture_output=True, text=True)
    return e["file"], r.returncode, r.stderr

malos = 0
with ThreadPoolExecutor(jobs) as p:
    for archivo, rc, err in p.map(analizar, entradas):
        if rc != 0 or err.strip():
            malos += 1
            sys.stderr.write(err)
print(f"analisis-hilos: {len(entradas)} fuentes, {malos} con avisos")
sys.exit(1 if malos else 0)
PY

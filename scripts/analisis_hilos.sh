#!/usr/bin/env bash
# Runs clang's thread-safety analysis over the program's sources (src/): the locks and the members
# they guard are annotated with the macros of src/core/reglas_hilos.hpp, which say nothing to g++.
# Only the analysis runs, no object is written; build-hilos/ holds the clang configuration. Prints
# every thread-safety warning and fails when there is one. Then it proves that it sees what it is
# there for: each fault of scripts/fallas_hilos.py (an unlocked read or write of a guarded member,
# planted in a copy of one source) must be named by the analysis, or the check fails.
#   scripts/analisis_hilos.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
cmake -S . -B build-hilos -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORQUIL_VENTANA=OFF >/dev/null
python3 - "$jobs" "$PWD" <<'PY'
import json, os, shlex, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor
sys.path.insert(0, os.path.join(sys.argv[2], "scripts"))
from fallas_hilos import FALLAS

jobs, raiz = int(sys.argv[1]), sys.argv[2]
entradas = [e for e in json.load(open("build-hilos/compile_commands.json"))
            if e["file"].startswith(os.path.join(raiz, "src", "")) and e["file"].endswith(".cpp")]

def analizar(e, fuente=None):
    args = shlex.split(e["command"])
    while args and os.path.basename(args[0]) == "ccache":
        args.pop(0)
    limpios, saltar = [], False
    for a in args:
        if saltar:
            saltar = False
        elif a == "-o":
            saltar = True
        elif fuente and a == e["file"]:
            limpios.append(fuente)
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

# The planted faults: each copy must fail, and name the member it reaches.
por_archivo = {os.path.relpath(e["file"], raiz): e for e in entradas}
def plantar(falla):
    archivo, antes, despues, esperado = falla
    e = por_archivo.get(archivo)
    if e is None:
        return f"{archivo}: no está entre las fuentes analizadas"
    texto = open(os.path.join(raiz, archivo), encoding="utf-8").read()
    if texto.count(antes) != 1:
        return f"{archivo}: el texto donde se planta la falla no está una sola vez: {antes!r}"
    with tempfile.TemporaryDirectory() as d:
        copia = os.path.join(d, os.path.basename(archivo))
        with open(copia, "w", encoding="utf-8") as f:
            f.write(texto.replace(antes, despues))
        _, rc, err = analizar(e, copia)
    if rc == 0 or esperado not in err:
        return f"{archivo}: el análisis no nombró la falla plantada ({esperado!r}):\n{err[-800:]}"
    return None
no_vistas = 0
with ThreadPoolExecutor(jobs) as p:
    for r in p.map(plantar, FALLAS):
        if r:
            no_vistas += 1
            sys.stderr.write(r + "\n")
print(f"analisis-hilos: {len(FALLAS) - no_vistas} de {len(FALLAS)} fallas plantadas nombradas")
sys.exit(1 if malos or no_vistas else 0)
PY

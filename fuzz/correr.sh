#!/usr/bin/env bash
# Runs every fuzz target built by `make fuzz` (build-fuzz/), one after the other at low priority,
# each for the given number of seconds (default 180), from its seeds (fuzz/semillas/<name>/) and its
# dictionary (fuzz/<name>.dict) when it has them. Corpus, logs and any input that made a target fail
# go to build-fuzz/corridas/<name>/. Prints one line per target: name, seconds, failures.
#   fuzz/correr.sh [segundos] [nombre...]
set -euo pipefail
cd "$(dirname "$0")/.."
segundos=${1:-180}
shift || true
salida=build-fuzz/corridas

objetivos=("$@")
if [ ${#objetivos[@]} -eq 0 ]; then
  for f in build-fuzz/fuzz_*; do objetivos+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi

# A document nested 60,000 levels deep with a member after it: far past libFuzzer's usual input
# sizes, and what once overflowed the stack of every JSON reader.
semillas_generadas() {
  case "$1" in
    argumentos)
      python3 -c 'import sys; n=60000; sys.stdout.write("{\"a\":" + "["*n + "]"*n + ",\"b\":1}")' >"$2/profundo-60000"
      ;;
  esac
}

fallidos=0
for nombre in "${objetivos[@]}"; do
  dir="$salida/$nombre"
  mkdir -p "$dir/corpus" "$dir/fallos"
  semillas_generadas "$nombre" "$dir/corpus"
  opciones=(-max_total_time="$segundos" -artifact_prefix="$dir/fallos/" -print_final_stats=1 -timeout=30 -rss_limit_mb=4096)
  [ -f "fuzz/$nombre.dict" ] && opciones+=(-dict="fuzz/$nombre.dict")
  carpetas=("$dir/corpus")
  [ -d "fuzz/semillas/$nombre" ] && carpetas+=("fuzz/semillas/$nombre")
  set +e
  nice -n 10 "build-fuzz/fuzz_$nombre" "${opciones[@]}" "${carpetas[@]}" >"$dir/registro.txt" 2>&1
  codigo=$?
  set -e
  fallos=$(find "$dir/fallos" -type f | wc -l)
  echo "$nombre ${segundos}s fallos=$fallos codigo=$codigo"
  if [ "$codigo" -ne 0 ] || [ "$fallos" -ne 0 ]; then fallidos=$((fallidos + 1)); fi
done
exit $((fallidos > 0))

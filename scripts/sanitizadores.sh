#!/usr/bin/env bash
# Builds the program and the named test suites (folders of tests/) under AddressSanitizer with
# UndefinedBehaviorSanitizer in build-asan/, then under ThreadSanitizer in build-tsan/, and runs
# those suites under each: the program the suites start is instrumented too. Every report is
# kept, one file per process, in build-*/informes/. Prints per kind the tests that failed and the
# reports written; fails when either is not zero.
#   scripts/sanitizadores.sh [jobs] [suite...]     (default: shell streaming audio_motor scheduling generacion)
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
shift || true
suites=("$@")
[ ${#suites[@]} -eq 0 ] && suites=(shell streaming audio_motor scheduling generacion)
objetivos=(orquil)
for s in "${suites[@]}"; do objetivos+=("pruebas_$s"); done
etiquetas="^($(IFS='|'; echo "${suites[*]}"))\$"

malos=0
for tipo in asan tsan; do
  dir=build-$tipo
  case $tipo in
    asan) opcion=-DORQUIL_SANITIZERS=ON ;;
    tsan) opcion=-DORQUIL_TSAN=ON ;;
  esac
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORQUIL_VENTANA=OFF "$opcion" >/dev/null || exit 1
  cmake --build "$dir" -j "$jobs" --target "${objetivos[@]}" || exit 1
  informes=$PWD/$dir/informes
  rm -rf "$informes"
  mkdir -p "$informes"
  # Leaks at exit are not judged here: the program ends with _Exit and keeps its singletons.
  export ASAN_OPTIONS="log_path=$informes/asan:detect_leaks=0:abort_on_error=0"
  export UBSAN_OPTIONS="log_path=$informes/ubsan:print_stacktrace=1"
  export TSAN_OPTIONS="log_path=$informes/tsan:second_deadlock_stack=1:history_size=4"
  (cd "$dir" && ctest -L "$etiquetas" -j "$jobs" --output-on-failure >"$informes/../ctest.txt" 2>&1)
  fallidas=$(grep -cE '^\s*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)' "$dir/ctest.txt")
  resumen=$(grep -E 'tests passed' "$dir/ctest.txt" || echo "ctest no terminó")
  escritos=$(find "$informes" -type f | wc -l)
  echo "$tipo: $resumen; pruebas fallidas=$fallidas; informes=$escritos ($dir/informes)"
  if [ "$fallidas" -ne 0 ] || [ "$escritos" -ne 0 ]; then malos=$((malos + 1)); fi
  unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
done
exit $((malos > 0))

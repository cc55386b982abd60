#!/usr/bin/env bash
# Builds the program and the named test suites (folders of tests/) under AddressSanitizer with
# UndefinedBehaviorSanitizer in build-asan/, then under ThreadSanitizer in build-tsan/, and runs
# those suites under each: the program the suites start is instrumented too. Every report is
# kept, one file per process, in build-*/informes/, and every test's output in build-*/ctest.txt.
# Prints per kind the tests that failed and the reports written (in files, and on standard error by
# a process that had no descriptor free to open its file); fails when any is not zero.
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
# The tests that take every descriptor the process (or the server it drives) may open.
sin_descriptores='SinDescriptores\.|BibliotecaDiferida\.UnaCargaFallidaSeIntentaDeNuevoEnElUsoSiguiente|HilosNegados\.UnServidorSinSusDescriptoresNoArrancaYNuncaGira'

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
  # What TSan is told to leave out, and why, is in scripts/tsan.supp, each library by name: the
  # others not built with it (SQLite, FFmpeg, libcurl) are judged through the C library's functions.
  export TSAN_OPTIONS="log_path=$informes/tsan:second_deadlock_stack=1:history_size=4:suppressions=$PWD/scripts/tsan.supp"
  # Every test's output is kept (-V): a process with no descriptor free cannot open its report
  # file and writes the report on standard error instead. The tests that take every descriptor run
  # apart.
  salida=$PWD/$dir/ctest.txt
  sin_fd=$PWD/$dir/ctest-sin-descriptores.txt
  (cd "$dir" && ctest -L "$etiquetas" -E "$sin_descriptores" -j "$jobs" -V >"$salida" 2>&1)
  # One at a time, so each report's lines stay together.
  (cd "$dir" && ctest -L "$etiquetas" -R "$sin_descriptores" -V >"$sin_fd" 2>&1)
  fallidas=$(cat "$salida" "$sin_fd" | grep -cE '^\s*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception)')
  resumen=$(cat "$salida" "$sin_fd" | grep -E '% tests passed' | paste -sd '+')
  [ -n "$resumen" ] || resumen="ctest no terminó"
  escritos=$(find "$informes" -type f | wc -l)
  en_salida=$(cat "$salida" "$sin_fd" | grep -cE 'runtime error:|ERROR: AddressSanitizer|WARNING: ThreadSanitizer|ERROR: LeakSanitizer')
  # UndefinedBehaviorSanitizer checks a polymorphic object's type by reading its vtable, and first
  # learns whether that memory can be read by writing it into a pipe it opens. In a process with no
  # descriptor free the pipe cannot be opened: every such check not cached yet is reported, whatever
  # the object (fmt's buffer, TagLib's FileRef, shared_ptr's count, std::thread's state, nlohmann's
  # output adapters; another set each run), as "object has invalid vptr" (and mostly "<memory
  # cannot be printed>", unless a descriptor was free again when it printed). Its options cannot
  # leave them out: it reads them, and the suppressions file, only at its first report, when no
  # descriptor is free for that either. So in the tests that take every descriptor, and only there,
  # a report of that check that could not read the type is not counted; any other report there
  # counts as everywhere else.
  sin_vtabla=$(awk '/runtime error: member (call on|access within) address .* which does not point to an object of type/ {e = 1; next}
    e == 1 && /note: object has invalid vptr/ {n++}
    {e = 0} END {print n + 0}' "$sin_fd")
  en_salida=$((en_salida - sin_vtabla))
  echo "$tipo: $resumen; pruebas fallidas=$fallidas; informes=$escritos ($dir/informes); informes en la salida=$en_salida ($dir/ctest*.txt; sin contar $sin_vtabla de tipos ilegibles sin descriptores)"
  if [ "$fallidas" -ne 0 ] || [ "$escritos" -ne 0 ] || [ "$en_salida" -ne 0 ] || [ "$resumen" = "ctest no terminó" ]; then
    malos=$((malos + 1))
  fi
  unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
done
exit $((malos > 0))

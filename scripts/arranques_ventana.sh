#!/usr/bin/env bash
# Starts the window program again and again until the page inside it is up, then stops it with
# SIGTERM: a check for faults that show only now and then at start-up or at the stop, meant for a
# build with sanitizers (a separate build folder, e.g. -DORQUIL_SANITIZERS=ON). Each worker has its
# own X server; each start its own session bus and a fresh data folder with silent audio.
#   scripts/arranques_ventana.sh ORQUIL [STARTS] [WORKERS] [SECONDS]
# With SECONDS, no start begins after that time has passed.
# Prints one line per start and a summary; the output of every start that failed is kept in the
# folder it names. Exit status 1 when any start failed.
set -uo pipefail
orquil="$(realpath "$1")"
total=${2:-200}
trabajadores=${3:-4}
plazo=${4:-0}
for falta in Xvfb dbus-run-session; do
  command -v "$falta" >/dev/null || { echo "falta $falta (bash scripts/instalar.sh)"; exit 2; }
done
raiz="$(mktemp -d /tmp/orquil-arranques-XXXXXX)"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1}"

# One start: up when the page first calls into the program, then SIGTERM; a failure is a start that
# never came up, an exit other than the orderly one, or any sanitizer report.
arranque() {  # number, SECONDS at its start
  local n=$1 dir="$raiz/$1" pid rc fin estado=bien
  mkdir -p "$dir/datos"
  ORQUIL_DATOS="$dir/datos" ORQUIL_AUDIO=nulo ORQUIL_TRAZA_PUENTE=1 \
    dbus-run-session -- sh -c 'echo $$ >"$1"; exec "$2"' sh "$dir/pid" "$orquil" >"$dir/salida.log" 2>&1 &
  pid=$!
  fin=$((SECONDS + 180))
  until grep -qs '\[ORQUIL\] puente:' "$dir/salida.log"; do
    if ! kill -0 "$pid" 2>/dev/null; then estado="terminó antes de cargar la página"; break; fi
    if [ $SECONDS -ge $fin ]; then estado="la página no cargó en 180 s"; break; fi
    sleep 0.1
  done
  local t=$SECONDS
  # dbus-run-session passes no signal on: the program itself is stopped.
  [ -s "$dir/pid" ] && kill -TERM "$(cat "$dir/pid")" 2>/dev/null
  wait "$pid"
  rc=$?
  # The window ends on the signal itself (143) or, with a stop of its own, with 0.
  if [ "$estado" = bien ] && [ $rc -ne 0 ] && [ $rc -ne 143 ]; then estado="salida $rc"; fi
  if grep -qE 'Sanitizer|runtime error|SEGV|Segmentation' "$dir/salida.log"; then estado="informe: $(grep -m1 -E 'Sanitizer|runtime error|SEGV|Segmentation' "$dir/salida.log")"; fi
  echo "arranque $n: $estado (arriba en $((t - $2)) s)"
  [ "$estado" = bien ] && rm -rf "$dir"
}

trabajador() {  # index
  local i=$1 n inicio xvfb
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$raiz/pantalla-$i" 2>"$raiz/xvfb-$i.log" &
  xvfb=$!
  until [ -s "$raiz/pantalla-$i" ]; do kill -0 $xvfb 2>/dev/null || { echo "Xvfb no arrancó"; return 1; }; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$raiz/pantalla-$i")"
  for ((n = i; n <= total; n += trabajadores)); do
    [ "$plazo" -gt 0 ] && [ $SECONDS -ge "$plazo" ] && break
    inicio=$SECONDS
    arranque "$n" "$inicio"
    echo "$n" >>"$raiz/hechos-$i"
  done
  kill $xvfb
  wait $xvfb 2>/dev/null
  rm -f "$raiz/pantalla-$i" "$raiz/xvfb-$i.log"
}

echo "carpeta: $raiz; carga: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((i = 1; i <= trabajadores; i++)); do trabajador "$i" & done
wait
fallidos=$(find "$raiz" -mindepth 1 -maxdepth 1 -type d | wc -l)
hechos=$(cat "$raiz"/hechos-* 2>/dev/null | wc -l)
echo "$hechos arranques, $fallidos fallidos; carga: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$fallidos" -eq 0 ]

#!/usr/bin/env bash
# Runs every benchmark, one after the other, whatever the previous one answered: a missed goal or a
# failed program is noted and the next one still runs. At the end every goal is listed again with
# the programs that failed; the exit status is non-zero when a goal was missed or a program failed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
metas="$(realpath "$BUILD")/metas.txt"
rm -f "$metas"
fallidos=()

# Liquidsoap is only a reference the play-out benchmark compares against, never a dependency of the
# program: it is installed here and not with the build tools. Without it that goal is reported as
# not measured.
if [ "$(id -u)" = 0 ]; then
  dpkg -s liquidsoap >/dev/null 2>&1 || apt-get install -y -qq --no-install-recommends liquidsoap >/dev/null ||
    echo "no se pudo instalar liquidsoap: la meta contra él quedará sin medir"
fi

# Each benchmark runs in a session of its own: whatever it leaves running when it ends (a busy loop
# that outlived its parent, a server) is named, counted as a failure and ended, so it never loads
# the benchmarks after it.
correr() {  # name, command...
  local nombre=$1
  shift
  echo "== $nombre"
  setsid "$@" &
  local sesion=$!
  wait $sesion || fallidos+=("$nombre (salida $?)")
  # A child that ended and waits for its parent to collect it (a zombie) holds nothing.
  local vivos
  vivos=$(ps -o pid=,stat=,args= -s "$sesion" | awk '$2 !~ /^Z/')
  if [ -n "$vivos" ]; then
    echo "$nombre dejó procesos vivos al terminar:"
    echo "$vivos"
    pkill -KILL -s "$sesion"
    fallidos+=("$nombre (dejó procesos vivos)")
  fi
}

for b in "$BUILD"/bench_*; do
  [ -x "$b" ] || continue
  ORQUIL_METAS="$metas" correr "$b" "$b"
done
# The page benchmarks note their goals in the same file.
export ORQUIL_METAS="$metas"
correr bench/pagina_al_aire.mjs node bench/pagina_al_aire.mjs
for t in pagina_pauta.ts pagina_pisadores_relevos.ts pagina_asistente.ts; do
  correr "bench/$t" node bench/pagina_al_aire.mjs "$t"
done
correr bench/pagina_planificacion.mjs node bench/pagina_planificacion.mjs
ORQUIL_BINARIO="$BUILD/orquil" correr bench/pagina_cdp.mjs node bench/pagina_cdp.mjs
ORQUIL_BINARIO="$BUILD/orquil" correr bench/pagina_musica.mjs node bench/pagina_musica.mjs

echo "== Objetivos de los benchmarks"
[ -f "$metas" ] && cat "$metas"
estado=0
if [ -f "$metas" ] && grep -qE "NO CUMPLIDA|NO MEDIDA" "$metas"; then estado=1; fi
if [ ${#fallidos[@]} -gt 0 ]; then
  echo "== Programas que terminaron con error"
  printf '%s\n' "${fallidos[@]}"
  estado=1
fi
exit $estado

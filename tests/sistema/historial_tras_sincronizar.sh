#!/usr/bin/env bash
# The system tests' wait for a play sees a play whose commit is published only after a slow sync of
# the database's log, as on a loaded disk: the log's file changes first and readers see the commit
# only once the sync returns, so a wait that judged by the file's change alone would look once in
# between, find nothing and never look again. The program that records the play has every sync
# slowed by 1.5 s (a small preloaded library) while it records; the wait runs at the same time.
# Argument 1: the orquil binary.
set -euo pipefail
ORQUIL="$(realpath "$1")"
aqui="$(cd "$(dirname "$0")" && pwd)"
source "$aqui/esperar.sh"
source "$aqui/apoyo/emision.sh"
command -v cc >/dev/null || { echo "OMITIDA: falta un compilador de C"; exit 0; }
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
export ORQUIL_DATOS="$TMP/datos" ORQUIL_AUDIO=nulo
mkdir -p "$ORQUIL_DATOS"
comando() { "$ORQUIL" --comando "$@" 2>>"$TMP/comandos.log"; }

cat >"$TMP/sync_lento.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <time.h>
#include <stdlib.h>
#include <unistd.h>
/* Slow only while the file named by SYNC_LENTO exists, so the server starts at its own pace. */
static void esperar(void) {
  const char* marca = getenv("SYNC_LENTO");
  if (!marca || access(marca, F_OK) != 0) return;
  struct timespec t = {1, 500000000};
  while (nanosleep(&t, &t) != 0) {}
}
#define LENTO(nombre) int nombre(int fd) { static int (*real)(int); if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, #nombre); int r = real(fd); esperar(); return r; }
LENTO(fsync)
LENTO(fdatasync)
C
cc -shared -fPIC -O2 -o "$TMP/sync_lento.so" "$TMP/sync_lento.c" -ldl

entrada() {  # title, epoch ms
  echo "{\"entrada\":{\"usuario\":\"Admin\",\"fecha\":\"$(date +%F)\",\"hora\":\"$(date +%T)\",\"timestamp\":$2,\"titulo\":\"$1\",\"artista\":\"Pruebas\",\"categoria\":\"Música\",\"tipo\":\"cancion\",\"origen\":\"automatico\",\"cancion_id\":null,\"duracion\":60}}"
}
# The play is recorded by a running server, as the page records it: nothing else touches the
# files after its commit (a command run alone would fold its log into the database on leaving).
exec 3< <(SYNC_LENTO="$TMP/lento" LD_PRELOAD="$TMP/sync_lento.so" exec "$ORQUIL" --servidor 2>>"$TMP/servidor.log")
servidor=$!
trap 'kill "$servidor" 2>/dev/null || true; rm -rf "$TMP"' EXIT
read -r -t 120 url <&3 || { echo "FALLO: el servidor no dijo su dirección: $(cat "$TMP/servidor.log")"; exit 1; }
base="${url%%/?t=*}"
token="${url##*?t=}"
registrar() {  # title, epoch ms
  curl -sS --max-time 60 -H "Content-Type: application/json" -H "X-Orquil-Token: $token" \
    -d "$(entrada "$1" "$2")" "$base/api/cmd/registrar_historial" >>"$TMP/comandos.log"
}
registrar Antes "$(date +%s%3N)" || { echo "FALLO: no se registró la primera emisión"; exit 1; }
esperar_emision Antes 60 >/dev/null || { echo "FALLO: la primera emisión no se vio"; exit 1; }

touch "$TMP/lento"
ms=$(date +%s%3N)
registrar Despues "$ms" &
escritor=$!
if e="$(esperar_emision Despues 30)"; then
  [ "$e" = "$ms automatico" ] || { echo "FALLO: se vio «$e» en vez de «$ms automatico»"; exit 1; }
  echo "la emisión se vio tras la sincronización lenta"
else
  wait "$escritor" || true
  echo "FALLO: la emisión no se vio en 30 s"
  exit 1
fi
wait "$escritor"
# The server is still there and stops as a stop signal stops it: one that crashed meanwhile, or
# ends by a signal or a sanitizer's exit code, fails the test.
kill -0 "$servidor" 2>/dev/null || { echo "FALLO: el servidor terminó antes de que la prueba lo detuviera: $(tail -5 "$TMP/servidor.log")"; exit 1; }
kill -TERM "$servidor"
fin=0
wait "$servidor" || fin=$?
[ "$fin" -eq 0 ] || { echo "FALLO: el servidor terminó con el estado $fin al detenerse: $(tail -5 "$TMP/servidor.log")"; exit 1; }

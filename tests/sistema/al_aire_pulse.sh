#!/usr/bin/env bash
# The on-air page in Automático with the program on a real PulseAudio: a private server in user
# mode on a socket in a temporary folder, with one null sink whose monitor the test records.
# Argument 1: the orquil binary. Runs alone (the recording is judged against real time).
set -euo pipefail
binario="$(realpath "$1")"
ui="$(cd "$(dirname "$0")/../../ui" && pwd)"
source "$(dirname "$0")/esperar.sh"

for falta in pulseaudio pactl parecord node; do
  command -v "$falta" >/dev/null || { echo "OMITIDA: falta $falta (bash scripts/instalar.sh)"; exit 0; }
done
[ -d "$ui/node_modules" ] || { echo "OMITIDA: faltan los paquetes de la página (ui/node_modules)"; exit 0; }

TMP="$(mktemp -d)"
pid=""
terminar() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$TMP"
}
trap terminar EXIT
cat >"$TMP/orquil.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$TMP/native
load-module module-null-sink sink_name=tarjeta rate=44100 sink_properties=device.description=Tarjeta
set-default-sink tarjeta
EOF
HOME="$TMP" XDG_RUNTIME_DIR="$TMP" XDG_CONFIG_HOME="$TMP" pulseaudio --daemonize=no --system=false -n \
  --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --log-level=error -F "$TMP/orquil.pa" 2>"$TMP/pulse.log" &
pid=$!
export PULSE_SERVER="unix:$TMP/native"
# Ready, or gone: either ends the wait.
listo_o_caido() { pactl info >/dev/null 2>&1 || ! kill -0 "$pid" 2>/dev/null; }
esperar_que 30 listo_o_caido
pactl info >/dev/null 2>&1 || { echo "FALLO: PulseAudio no arrancó"; cat "$TMP/pulse.log"; exit 1; }

cd "$ui"
ORQUIL_BINARIO="$binario" node pruebas/correr.mjs pulse

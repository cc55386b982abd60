#!/usr/bin/env bash
# The real window plays on its own. Under Xvfb (with a small window manager, so that minimising is
# real) the window's embedded page is put in Automático the way an assistive technology presses a
# button (AT-SPI), and a running-order row due now plays; then, with the window minimised, the next
# row still starts at its time. Evidence: the play history, read with `orquil --comando
# obtener_historial` on the same data folder. Screenshots go to ./capturas/.
# Argument 1: the orquil binary.
set -euo pipefail

if [ "${1:-}" != "--dentro" ]; then
  ORQUIL="$(realpath "$1")"
  AQUI="$(cd "$(dirname "$0")" && pwd)"
  for falta in xvfb-run xdotool xwininfo import dbus-run-session ffmpeg openbox; do
    command -v "$falta" >/dev/null || { echo "OMITIDA: falta $falta (bash scripts/instalar.sh)"; exit 0; }
  done
  [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "OMITIDA: falta at-spi2-core (bash scripts/instalar.sh)"; exit 0; }
  # Debian's own Python has the AT-SPI bindings; another one first on PATH may not.
  PYATSPI=""
  for p in /usr/bin/python3 python3; do
    if "$p" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null; then PYATSPI="$p"; break; fi
  done
  [ -n "$PYATSPI" ] || { echo "OMITIDA: falta python3-gi con gir1.2-atspi-2.0 (bash scripts/instalar.sh)"; exit 0; }
  rc=0; DISPLAY= WAYLAND_DISPLAY= timeout 10 "$ORQUIL" --ventana 2>/dev/null || rc=$?
  [ $rc -ne 3 ] || { echo "OMITIDA: esta copia se construyó sin la ventana"; exit 0; }

  TMP="$(mktemp -d)"
  trap 'rm -rf "$TMP"' EXIT
  mkdir -p "$PWD/capturas"
  rc=0
  timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    bash "$AQUI/ventana_automatico.sh" --dentro "$ORQUIL" "$TMP" "$PWD/capturas" "$AQUI" "$PYATSPI" || rc=$?
  [ $rc -eq 0 ] && echo "ventana en automático: bien" || echo "ventana en automático: $rc fallos"
  exit $rc
fi

# --- Inside the X server and a private session bus.
set +e
ORQUIL="$2"; TMP="$3"; CAPTURAS="$4"; AQUI="$5"; PYATSPI="$6"
source "$AQUI/esperar.sh"
fallos=0
inicio=$SECONDS
paso() { echo "[$((SECONDS - inicio)) s] $*"; }
falla() { echo "FALLO: $*"; fallos=$((fallos + 1)); }

# Rows are compared as local HH:MM:SS text within one day: keep the test's minutes away from midnight.
case "$(date -u +%H)" in 23 | 00) export TZ=Etc/GMT+3 ;; *) export TZ=UTC ;; esac
export ORQUIL_DATOS="$TMP/datos" ORQUIL_AUDIO=nulo

pids=()
terminar() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap terminar EXIT
# The accessibility bus the page's buttons are reached through, and a window manager that minimises
# the way desktops do (the page is told it is hidden).
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)
openbox --sm-disable >"$TMP/openbox.log" 2>&1 &
pids+=($!)

comando() { "$ORQUIL" --comando "$@" 2>>"$TMP/comandos.log"; }
# campo JSON EXPR: EXPR over the document `d` read from standard input, printed as text.
campo() { python3 -c 'import json, sys; d = json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }
hora_de() { date -d "@$1" +%H:%M:%S; }
fila() {  # epoch, title, transition
  comando crear_item_pauta "{\"hora\":\"$(hora_de "$1")\",\"titulo\":\"$2\",\"artista\":\"Pruebas\",\"categoria\":\"Música\",\"tipo\":\"cancion\",\"ruta\":\"$RUTA\",\"cancionId\":$ID,\"duracion\":$DURACION,\"modoTransicion\":\"$3\"}" >/dev/null \
    || falla "no se creó la fila $2"
}
# The history's first entry for a title, as "timestamp origen", once it is there (empty when the time runs out).
# Asked again only once the database or its log has changed, so the wait does not load the machine
# whose play-out it is timing.
visto_bd=""
emision() {  # title: its first history entry, when there is one
  local e c
  c="$(stat -c %y "$ORQUIL_DATOS/orquil.db" "$ORQUIL_DATOS/orquil.db-wal" 2>/dev/null)"
  [ -n "$visto_bd" ] && [ "$c" = "$visto_bd" ] && return 1
  visto_bd="$c"
  e="$(comando obtener_historial "{\"fecha\":\"$(date +%F)\"}" | campo "next(('%d %s' % (h['timestamp'], h['origen']) for h in d if h['titulo'] == '$1'), '')" 2>/dev/null)"
  [ -n "$e" ] && echo "$e"
}
esperar_emision() { esperar_que "$2" emision "$1"; }  # title, seconds
arrancar() {
  "$ORQUIL" >>"$TMP/salida.log" 2>&1 &
  PID=$!
  pids+=("$PID")
}
parar() { kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; }
minimizada() { [[ "$(xwininfo -id "$1" 2>/dev/null)" == *IsUnMapped* ]]; }
normal() { [[ "$(xprop -id "$1" WM_STATE 2>/dev/null)" == *"window state: Normal"* ]]; }
# The main window once it shows and the window manager has taken it in (only then can it be
# minimised): of the windows with the program's title, the one the manager marked Normal.
ventana_gestionada() {
  local w
  for w in $(xdotool search --onlyvisible --name "ORQUIL Automatización" 2>/dev/null); do
    normal "$w" && { echo "$w"; return 0; }
  done
  return 1
}
ventana() { esperar_que "$1" ventana_gestionada; }  # its id (empty when the time runs out)
# Asks the manager to minimise, again if a loaded manager let the first request pass.
minimizar() {
  local intento
  for intento in 1 2 3; do
    xdotool windowminimize "$1"
    esperar_que 10 minimizada "$1" && return 0
  done
  return 1
}

paso "inicio"
mkdir -p "$ORQUIL_DATOS"
# Long enough that no row reaches its mix point during the test: each next row cuts in at its own
# time rather than starting early.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=900" -ac 1 -b:a 32k "$TMP/cancion.mp3" || falla "ffmpeg no generó la canción"
cancion="$(comando importar_rutas "{\"rutas\":[\"$TMP/cancion.mp3\"]}")"
ID="$(campo 'd[0]["id"]' <<<"$cancion")"
DURACION="$(campo 'd[0]["duracion"]' <<<"$cancion")"
RUTA="$(campo 'd[0]["ruta"]' <<<"$cancion")"
[ -n "$ID" ] || { falla "no se importó la canción: $(cat "$TMP/comandos.log")"; exit "$fallos"; }
# "corte": the next row takes the air at its own time, whatever is playing then.
fila $(($(date +%s) - 1)) "Primera" corte

# 1. The window in Automático plays the row that is due.
t0=$SECONDS
arrancar
"$PYATSPI" "$AQUI/ventana/pulsar.py" "Automático" 120 || falla "no se pudo pulsar «Automático» en la página de la ventana"
if e="$(esperar_emision Primera 60)"; then
  [ "${e#* }" = "automatico" ] || falla "la fila Primera se registró con origen ${e#* }"
else
  falla "la fila Primera no se emitió en Automático"
fi
import -window root "$CAPTURAS/ventana-automatico.png"
arranque=$((SECONDS - t0))
parar
# The second half's timing is judged by the first: without it there is nothing to go on.
if [ "$fallos" -gt 0 ]; then echo "--- salida del programa"; cat "$TMP/salida.log" "$TMP/comandos.log"; exit "$fallos"; fi
paso "fila en hora emitida ($arranque s desde el arranque)"

# 2. Minimised: the next row starts at its time. It is set far enough ahead for the window to start
# again, go to Automático and be minimised first, judged by how long that took the first time (with
# room for a machine under load).
segunda=$(($(date +%s) + 3 * arranque + 45))
fila "$segunda" "Segunda" corte
arrancar
"$PYATSPI" "$AQUI/ventana/pulsar.py" "Automático" 120 || falla "tras reiniciar no se pudo pulsar «Automático»"
if w="$(ventana 60)"; then
  if ! minimizar "$w"; then
    falla "la ventana no quedó minimizada: $(xwininfo -id "$w" | grep 'Map State')"
    pgrep -x openbox >/dev/null || echo "el gestor de ventanas ya no corre: $(cat "$TMP/openbox.log")"
  fi
  import -window root "$CAPTURAS/ventana-minimizada.png"
  [ "$(date +%s)" -lt "$segunda" ] || falla "la ventana tardó demasiado: la fila Segunda ya estaba en hora al minimizar"
  paso "minimizada; la fila Segunda va a las $(hora_de "$segunda")"
  if e="$(esperar_emision Segunda $((segunda - $(date +%s) + 60)))"; then
    [ "${e#* }" = "automatico" ] || falla "la fila Segunda se registró con origen ${e#* }"
    retraso=$(($(cut -d' ' -f1 <<<"$e") / 1000 - segunda))
    # The tick runs every second; a page throttled while hidden falls behind by tens of seconds.
    [ "$retraso" -ge -1 ] && [ "$retraso" -le 10 ] || falla "la fila Segunda empezó con $retraso s de diferencia con su hora"
    paso "la fila Segunda empezó $retraso s después de su hora"
    minimizada "$w" || falla "la ventana dejó de estar minimizada antes de la fila Segunda"
  else
    falla "con la ventana minimizada la fila Segunda no se emitió"
  fi
else
  falla "tras reiniciar no apareció la ventana"
fi
parar
paso "fila con la ventana minimizada"

if [ "$fallos" -gt 0 ]; then echo "--- salida del programa"; cat "$TMP/salida.log" "$TMP/comandos.log"; fi
exit "$fallos"

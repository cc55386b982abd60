# The real window under Xvfb, shared by the window system tests (sourced).
#
# Outside the X server: `ventana_en_xvfb SCRIPT NAME ORQUIL` checks the tools (a missing one skips
# the test), then runs SCRIPT again with --dentro inside a private X server with a session bus, and
# ends this shell with its result. SCRIPT then calls `ventana_dentro` with its own arguments, which
# starts the accessibility bus and a small window manager and defines the helpers below.

ventana_en_xvfb() {
  local guion="$1" nombre="$2" orquil aqui
  orquil="$(realpath "$3")"
  aqui="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  for falta in xvfb-run xdotool xwininfo import dbus-run-session ffmpeg openbox; do
    command -v "$falta" >/dev/null || { echo "OMITIDA: falta $falta (bash scripts/instalar.sh)"; exit 0; }
  done
  [ -x /usr/libexec/at-spi-bus-launcher ] || { echo "OMITIDA: falta at-spi2-core (bash scripts/instalar.sh)"; exit 0; }
  # Debian's own Python has the AT-SPI bindings; another one first on PATH may not.
  local pyatspi=""
  for p in /usr/bin/python3 python3; do
    if "$p" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null; then pyatspi="$p"; break; fi
  done
  [ -n "$pyatspi" ] || { echo "OMITIDA: falta python3-gi con gir1.2-atspi-2.0 (bash scripts/instalar.sh)"; exit 0; }
  local rc=0
  DISPLAY= WAYLAND_DISPLAY= timeout 10 "$orquil" --ventana 2>/dev/null || rc=$?
  [ $rc -ne 3 ] || { echo "OMITIDA: esta copia se construyó sin la ventana"; exit 0; }

  local tmp
  tmp="$(mktemp -d)"
  trap 'rm -rf "'"$tmp"'"' EXIT
  mkdir -p "$PWD/capturas"
  rc=0
  # Within the suite's 900 s: on a loaded machine making and importing the songs alone takes minutes.
  timeout 840 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
    bash "$guion" --dentro "$orquil" "$tmp" "$PWD/capturas" "$aqui" "$pyatspi" || rc=$?
  case $rc in
    0) echo "$nombre: bien" ;;
    124) echo "$nombre: no terminó en 840 s" ;;
    *) echo "$nombre: $rc fallos" ;;
  esac
  exit $rc
}

# Inside: ventana_dentro ORQUIL TMP CAPTURAS AQUI PYATSPI (the arguments after --dentro).
ventana_dentro() {
  ORQUIL="$1"; TMP="$2"; CAPTURAS="$3"; AQUI="$4"; PYATSPI="$5"
  source "$AQUI/esperar.sh"
  source "$AQUI/apoyo/emision.sh"
  fallos=0
  inicio=$SECONDS
  # Rows are compared as local HH:MM:SS text within one day: keep the test's minutes away from midnight.
  case "$(date -u +%H)" in 23 | 00) export TZ=Etc/GMT+3 ;; *) export TZ=UTC ;; esac
  export ORQUIL_DATOS="$TMP/datos" ORQUIL_AUDIO=nulo
  mkdir -p "$ORQUIL_DATOS"
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT
  # The accessibility bus the page's buttons are reached through, and a window manager that minimises
  # the way desktops do (the page is told it is hidden).
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  pids+=($!)
  openbox --sm-disable >"$TMP/openbox.log" 2>&1 &
  pids+=($!)
}

paso() { echo "[$((SECONDS - inicio)) s] $*"; }
falla() { echo "FALLO: $*"; fallos=$((fallos + 1)); }
comando() { "$ORQUIL" --comando "$@" 2>>"$TMP/comandos.log"; }
hora_de() { date -d "@$1" +%H:%M:%S; }
# importar FILE: imports one file and sets ID, TITULO, DURACION and RUTA to the song's.
importar() {
  local c
  c="$(comando importar_rutas "{\"rutas\":[\"$1\"]}")"
  ID="$(campo 'd[0]["id"]' <<<"$c")"
  TITULO="$(campo 'd[0]["titulo"]' <<<"$c")"
  DURACION="$(campo 'd[0]["duracion"]' <<<"$c")"
  RUTA="$(campo 'd[0]["ruta"]' <<<"$c")"
  [ -n "$ID" ]
}
arrancar() {
  "$ORQUIL" >>"$TMP/salida.log" 2>&1 &
  PID=$!
  pids+=("$PID")
}
parar() { kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; }
pulsar() { "$PYATSPI" "$AQUI/ventana/pulsar.py" "$1" "$2"; }  # button name, seconds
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
# The program's own output, after a failure.
contar_fallos() {
  if [ "$fallos" -gt 0 ]; then echo "--- salida del programa"; cat "$TMP/salida.log" "$TMP/comandos.log"; fi
}

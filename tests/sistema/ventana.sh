#!/usr/bin/env bash
# Smoke tests of the real window under Xvfb: the page mounts from orquil://app/, commands and
# shell facilities round-trip, an event arrives, navigation elsewhere is refused, a killed web
# process reloads the page, local storage survives a restart; then the embedded page. Screenshots
# go to ./capturas/ (the build folder under CTest).
set -euo pipefail
ORQUIL="$(realpath "$1")"
AQUI="$(cd "$(dirname "$0")" && pwd)"
FUENTE="$(cd "$AQUI/../.." && pwd)"
CAPTURAS="$PWD/capturas"

if ! command -v xvfb-run >/dev/null || ! command -v import >/dev/null || ! command -v xdotool >/dev/null \
  || ! command -v dbus-run-session >/dev/null || [ ! -x /usr/libexec/at-spi-bus-launcher ]; then
  echo "OMITIDA: faltan xvfb-run, import, xdotool, dbus-run-session o at-spi2-core (bash scripts/instalar.sh)"; exit 0
fi
# The open dialog is given its path through the accessibility bus; Debian's own Python has it.
PYATSPI=""
for p in /usr/bin/python3 python3; do
  if "$p" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null; then PYATSPI="$p"; break; fi
done
[ -n "$PYATSPI" ] || { echo "OMITIDA: falta python3-gi con gir1.2-atspi-2.0 (bash scripts/instalar.sh)"; exit 0; }
rc=0; DISPLAY= WAYLAND_DISPLAY= timeout 10 "$ORQUIL" --ventana 2>/dev/null || rc=$?
if [ $rc -eq 3 ]; then
  echo "OMITIDA: esta copia se construyó sin la ventana"; exit 0
fi

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/dist" "$CAPTURAS"
sed "s|@SALIDA@|$TMP/informe|" "$AQUI/ventana/index.html" >"$TMP/dist/index.html"

# Without a display the program falls back to the server mode and prints its address.
exec 3< <(DISPLAY= WAYLAND_DISPLAY= ORQUIL_DATOS="$TMP/srv" ORQUIL_AUDIO=nulo timeout 40 "$ORQUIL")
srv=$!
read -r -t 30 linea <&3 || true
kill "$srv" 2>/dev/null || true
exec 3<&-
[[ "$linea" == http://127.0.0.1:*/?t=* ]] || { echo "FALLO: sin pantalla no arrancó el modo servidor: $linea"; exit 1; }

cat >"$TMP/dentro.sh" <<'DENTRO'
set -uo pipefail
[ -n "${ORQUIL_TRAZA_GUION:-}" ] && { PS4='+ [$SECONDS] '; set -x; }
ORQUIL="$1"; TMP="$2"; CAPTURAS="$3"; FUENTE="$4"; PYATSPI="$5"; AQUI="$FUENTE/tests/sistema"
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
atspi=$!
trap 'kill "$atspi" 2>/dev/null' EXIT
fallos=0
inicio=$SECONDS
paso() { echo "[$((SECONDS - inicio)) s] $*"; }
falla() { echo "FALLO: $*"; fallos=$((fallos + 1)); }
esperar_archivo() {  # path, seconds (generous: WebKit starts slowly on a loaded machine)
  local fin=$((SECONDS + $2))
  while [ $SECONDS -lt $fin ]; do [ -s "$1" ] && return 0; sleep 0.2; done
  return 1
}
# comprobar REPORT EXPR EXPECTED [EXPR EXPECTED...]: every EXPR over the report `d`, as sorted
# JSON, must equal EXPECTED (one Python start for all: they are slow on a loaded machine).
comprobar() {
  local salida
  salida="$(python3 - "$@" <<'PY'
import json, sys
d = json.loads(open(sys.argv[1], encoding="utf-8-sig").read())
for expr, esperado in zip(sys.argv[2::2], sys.argv[3::2]):
    try:
        valor = json.dumps(eval(expr, {}, {"d": d}), ensure_ascii=False, sort_keys=True)
    except Exception as e:
        valor = "error: %r" % e
    if valor != esperado:
        print("%s = %s (se esperaba %s)" % (expr, valor, esperado))
PY
)" || salida="no se pudo leer $1"
  [ -z "$salida" ] || falla "$salida"
}
arrancar() {
  ORQUIL_DATOS="$TMP/datos" ORQUIL_AUDIO=nulo ORQUIL_TRAZA_PUENTE=1 "$@" "$ORQUIL" >>"$TMP/salida.log" 2>&1 &
  PID=$!
}

paso "inicio"
# 1. The test page: bridge, event, refused navigation.
arrancar env ORQUIL_UI_DIST="$TMP/dist"
if esperar_archivo "$TMP/informe-1.json" 120; then
  comprobar "$TMP/informe-1.json" \
    'd["origen"]' '"orquil://app"' \
    'd["seguro"]' 'true' \
    'd["visitasPrevias"]' '0' \
    'd["version"]' '{"ok": true, "valor": "0.10.0"}' \
    'd["desconocido"]' '{"error": "Command no_existe not found", "ok": false}' \
    'd["invalido"]["error"].startswith("invalid args `clave` for command `obtener_config_app`")' 'true' \
    'd["leer"]' '{"ok": true, "valor": "v1"}' \
    'd["evento"]["nombre"]' '"orquil://controlador"' \
    'd["evento"]["carga"]["paginaId"] == d["paginaId"]' 'true' \
    'd["sigue"]' '"orquil://app/"'
  grep -q "Navegación rechazada: https://example.invalid/" "$TMP/salida.log" || falla "no se informó la navegación rechazada"
  # Window main: title, size and minimum size.
  if xwininfo -name "ORQUIL Automatización" >"$TMP/info" 2>&1; then
    id="$(awk '/Window id:/ {print $4; exit}' "$TMP/info")"
    grep -q "Width: 1400" "$TMP/info" || falla "ancho de la ventana: $(grep Width "$TMP/info")"
    grep -q "Height: 860" "$TMP/info" || falla "alto de la ventana: $(grep Height "$TMP/info")"
    xprop -id "$id" WM_NORMAL_HINTS | grep -q "minimum size: 1150 by 680" || falla "tamaño mínimo: $(xprop -id "$id" WM_NORMAL_HINTS)"
  else
    falla "no hay ventana con el título ORQUIL Automatización"
  fi
  import -window root "$CAPTURAS/ventana-prueba.png"
else
  falla "la página de prueba no dio su informe"
fi

paso "informe 1"
# 2. A killed web process: the page comes back by itself (and finds its storage).
web="$(pgrep -P "$PID" -f WebKitWebProcess | head -1 || true)"
if [ -n "$web" ]; then
  kill -9 "$web"
  esperar_archivo "$TMP/informe-2.json" 90 || falla "la página no volvió tras matar su proceso"
  grep -q "El proceso de la página terminó" "$TMP/salida.log" || falla "no se informó la caída"
  comprobar "$TMP/informe-2.json" 'd["visitasPrevias"]' '1'  # storage kept across the reload
else
  falla "no se halló el proceso de la página"
fi
kill "$PID"; wait "$PID" 2>/dev/null

paso "informe 2"
# 3. A restart keeps local storage (and the database).
arrancar env ORQUIL_UI_DIST="$TMP/dist"
if esperar_archivo "$TMP/informe-3.json" 120; then
  comprobar "$TMP/informe-3.json" 'd["visitasPrevias"]' '2' 'd["leer"]' '{"ok": true, "valor": "v3"}'
else
  falla "tras reiniciar la página no dio su informe"
fi
kill "$PID"; wait "$PID" 2>/dev/null

paso "informe 3"
# 4. The embedded page.
mv "$TMP/salida.log" "$TMP/salida-1.log"
arrancar env
if [ -f "$FUENTE/ui/package.json" ]; then
  # The page calls the program as soon as it is mounted.
  fin=$((SECONDS + 90))
  while [ $SECONDS -lt $fin ] && ! grep -q "puente: " "$TMP/salida.log"; do sleep 0.2; done
  grep -q "puente: " "$TMP/salida.log" || falla "la página incluida no llamó a ningún comando"
fi
sleep 3
grep -q "No encontrado" "$TMP/salida.log" && falla "la página incluida pidió archivos que no existen"
import -window root "$CAPTURAS/ventana-pagina.png"
kill "$PID"; wait "$PID" 2>/dev/null
paso "página incluida"
# 5. Native dialogs, answered with the keyboard: confirm (Enter = Aceptar), alert (Escape), the
# open dialog (a typed path), the save dialog (Escape = cancelled).
mkdir -p "$TMP/dist-dialogos"
: >"$TMP/cancion.mp3"
sed -e "s|@SALIDA@|$TMP/dialogos.json|" -e "s|@ARCHIVO@|$TMP/cancion.mp3|" \
  "$FUENTE/tests/sistema/ventana/dialogos.html" >"$TMP/dist-dialogos/index.html"
arrancar env ORQUIL_UI_DIST="$TMP/dist-dialogos"
principal=""
fin=$((SECONDS + 90))
while [ $SECONDS -lt $fin ]; do principal="$(xdotool search --onlyvisible --name "ORQUIL Automatización" | head -1)"; [ -n "$principal" ] && break; sleep 0.2; done
otra_ventana() {  # a visible window named $1 other than the main one
  local fin=$((SECONDS + 90))
  while [ $SECONDS -lt $fin ]; do
    for w in $(xdotool search --onlyvisible --name "$1"); do [ "$w" != "$principal" ] && { echo "$w"; return 0; }; done
    sleep 0.2
  done
  return 1
}
esperar_cierre() {  # window [seconds]: until it is no longer shown (the next dialog may carry the same title)
  local fin=$((SECONDS + ${2:-30}))
  while [ $SECONDS -lt $fin ]; do
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || return 0
    sleep 0.2
  done
  return 1
}
teclas() {  # window, keys...
  local w="$1"; shift
  xdotool windowfocus --sync "$w" && xdotool key --clearmodifiers "$@"
}
if w="$(otra_ventana "ORQUIL Automatización")"; then
  import -window root "$CAPTURAS/ventana-confirmar.png"
  teclas "$w" Return
  esperar_cierre "$w" || falla "el diálogo de confirm() no se cerró con Enter"
else falla "confirm() no abrió un diálogo"; fi
if w="$(otra_ventana "ORQUIL Automatización")"; then teclas "$w" Escape; else falla "alert() no abrió un diálogo"; fi
if w="$(otra_ventana "Elegir canciones")"; then
  sleep 0.5
  import -window root "$CAPTURAS/ventana-abrir.png"
  # The path is set whole into the location entry and read back before "Abrir" is pressed: keys
  # typed on a loaded machine can meet the entry's completion and lose the folder.
  for _ in 1 2 3 4; do
    teclas "$w" ctrl+l 2>/dev/null || true
    "$PYATSPI" "$AQUI/ventana/escribir_ruta.py" "Elegir canciones" "$TMP/cancion.mp3" "Abrir" 20 || true
    esperar_cierre "$w" 10 && break
  done
  esperar_cierre "$w" 1 || { import -window root "$CAPTURAS/ventana-abrir-fallo.png"; falla "el diálogo de abrir no aceptó la ruta escrita"; }
else falla "no se abrió el diálogo de abrir"; fi
if w="$(otra_ventana "Guardar informe")"; then teclas "$w" Escape; else falla "no se abrió el diálogo de guardar"; fi
if esperar_archivo "$TMP/dialogos.json" 60; then
  comprobar "$TMP/dialogos.json" \
    'd["confirmar"]' 'true' \
    'd["abrir"]' "{\"ok\": true, \"valor\": [\"$TMP/cancion.mp3\"]}" \
    'd["guardar"]' '{"ok": true, "valor": null}' \
    'd["url"]["ok"]' 'false' \
    'd["revelar"]["ok"]' 'false'
else
  falla "la página de diálogos no dio su informe"
fi
kill "$PID"; wait "$PID" 2>/dev/null

if [ "$fallos" -gt 0 ]; then echo "--- salida del programa"; cat "$TMP/salida.log" "$TMP/salida-1.log" 2>/dev/null; fi
exit "$fallos"
DENTRO

timeout 600 xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  bash ${ORQUIL_TRAZA_GUION:+-x} "$TMP/dentro.sh" "$ORQUIL" "$TMP" "$CAPTURAS" "$FUENTE" "$PYATSPI"
rc=$?
[ $rc -eq 0 ] && echo "ventana: 5 pasos bien" || echo "ventana: $rc fallos"
exit $rc

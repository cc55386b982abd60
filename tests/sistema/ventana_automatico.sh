#!/usr/bin/env bash
# The real window plays on its own. Under Xvfb (with a small window manager, so that minimising is
# real) the window's embedded page is put in Automático the way an assistive technology presses a
# button (AT-SPI), and a running-order row due now plays; then, with the window minimised, the next
# row still starts at its time. Evidence: the play history, read with `orquil --comando
# obtener_historial` on the same data folder. Screenshots go to ./capturas/.
# Argument 1: the orquil binary.
set -euo pipefail
source "$(dirname "$0")/ventana/arnes.sh"
[ "${1:-}" = "--dentro" ] || ventana_en_xvfb "$0" "ventana en automático" "$1"

# --- Inside the X server and a private session bus.
set +e
ventana_dentro "${@:2}"
fila() {  # epoch, title, transition
  comando crear_item_pauta "{\"hora\":\"$(hora_de "$1")\",\"titulo\":\"$2\",\"artista\":\"Pruebas\",\"categoria\":\"Música\",\"tipo\":\"cancion\",\"ruta\":\"$RUTA\",\"cancionId\":$ID,\"duracion\":$DURACION,\"modoTransicion\":\"$3\"}" >/dev/null \
    || falla "no se creó la fila $2"
}

paso "inicio"
# Long enough that no row reaches its mix point during the test: each next row cuts in at its own
# time rather than starting early.
# Both songs are made at once: on a loaded machine each takes a while. The second one is for part 2.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=660:sample_rate=22050:duration=900" -ac 1 -b:a 32k "$TMP/otra.mp3" &
otra=$!
ffmpeg -loglevel error -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=900" -ac 1 -b:a 32k "$TMP/cancion.mp3" || falla "ffmpeg no generó la canción"
importar "$TMP/cancion.mp3" || { falla "no se importó la canción: $(cat "$TMP/comandos.log")"; exit "$fallos"; }
# "corte": the next row takes the air at its own time, whatever is playing then.
fila $(($(date +%s) - 1)) "Primera" corte

# 1. The window in Automático plays the row that is due.
t0=$SECONDS
arrancar
pulsar "Automático" 120 || falla "no se pudo pulsar «Automático» en la página de la ventana"
if e="$(esperar_emision Primera 60)"; then
  [ "${e#* }" = "automatico" ] || falla "la fila Primera se registró con origen ${e#* }"
else
  falla "la fila Primera no se emitió en Automático"
fi
import -window root "$CAPTURAS/ventana-automatico.png"
arranque=$((SECONDS - t0))
parar
# The second half's timing is judged by the first: without it there is nothing to go on.
if [ "$fallos" -gt 0 ]; then contar_fallos; exit "$fallos"; fi
paso "fila en hora emitida ($arranque s desde el arranque)"

# 2. Minimised: the next row starts at its time. It is set far enough ahead for the window to start
# again, go to Automático and be minimised first, judged by how long that took the first time.
# The second row plays another song: a row of the song already on air is that same airing, and
# the engine never starts it a second time.
wait "$otra" || falla "ffmpeg no generó la segunda canción"
importar "$TMP/otra.mp3" || { falla "no se importó la segunda canción: $(cat "$TMP/comandos.log")"; exit "$fallos"; }
segunda=$(($(date +%s) + 3 * arranque + 45))
fila "$segunda" "Segunda" corte
arrancar
pulsar "Automático" 120 || falla "tras reiniciar no se pudo pulsar «Automático»"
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

contar_fallos
exit "$fallos"

#!/usr/bin/env bash
# A scheduled playlist enters the real window's running order and plays at its time. Under Xvfb the
# window's embedded page is put in Automático through AT-SPI; a saved playlist scheduled for a
# couple of minutes later enters today's running order by itself (90 s ahead) and its song starts at
# the entry time. Evidence, read with `orquil --comando` on the same data folder: the schedule marked
# applied, the running order holding the playlist at its time, and the play history. Screenshots go
# to ./capturas/. Argument 1: the orquil binary.
set -euo pipefail
source "$(dirname "$0")/ventana/arnes.sh"
[ "${1:-}" = "--dentro" ] || ventana_en_xvfb "$0" "ventana con lista programada" "$1"

# --- Inside the X server and a private session bus.
set +e
ventana_dentro "${@:2}"

paso "inicio"
# Longer than the test, so what plays is the playlist's song and nothing after it.
# Both songs are made at once: on a loaded machine each takes a while.
ffmpeg -loglevel error -f lavfi -i "sine=frequency=700:sample_rate=22050:duration=900" -ac 1 -b:a 32k "$TMP/relleno.mp3" &
relleno=$!
ffmpeg -loglevel error -f lavfi -i "sine=frequency=520:sample_rate=22050:duration=900" -ac 1 -b:a 32k "$TMP/lista.mp3" || falla "ffmpeg no generó la canción"
importar "$TMP/lista.mp3" || { falla "no se importó la canción: $(cat "$TMP/comandos.log")"; exit "$fallos"; }
# In Automático something always plays: until the playlist's time a fill holds the air, and it is
# never the playlist's own song (kept out of fills), so the song's first play is the playlist's.
comando editar_canciones "{\"ids\":[$ID],\"cambios\":{\"uso\":\"bloqueada\"}}" >/dev/null || falla "no se apartó la canción de los rellenos"
ID_LISTA=$ID TITULO_LISTA=$TITULO
wait "$relleno" || falla "ffmpeg no generó el relleno"
importar "$TMP/relleno.mp3" || { falla "no se importó el relleno: $(cat "$TMP/comandos.log")"; exit "$fallos"; }
ID=$ID_LISTA TITULO=$TITULO_LISTA
LISTA="$(comando crear_lista_reproduccion '{"nombre":"Tarde programada"}' | campo 'max(l["id"] for l in d if l["nombre"] == "Tarde programada")')"
comando guardar_items_lista_reproduccion "{\"id\":$LISTA,\"items\":[{\"cancion_id\":$ID,\"categoria\":\"Música\",\"auto\":false}]}" >/dev/null \
  || falla "la lista no guardó su canción"
# Far enough ahead for the window to start and go to Automático on a loaded machine.
entrada=$(($(date +%s) + 150))
ENTRADA="$(hora_de "$entrada")"
comando guardar_lista_programada "{\"programada\":{\"id\":null,\"lista_id\":$LISTA,\"fecha\":\"$(date +%F)\",\"hora\":\"$ENTRADA\",\"salida\":null,\"modo\":\"reemplazar\",\"en_punto\":true,\"salida_en_punto\":true}}" >/dev/null \
  || falla "no se programó la lista"
[ "$fallos" -eq 0 ] || { contar_fallos; exit "$fallos"; }
estado_programada() {
  local e
  e="$(comando obtener_listas_programadas | campo "next((p['estado'] for p in d if p['lista_id'] == $LISTA), '')")"
  [ "$e" = "$1" ]
}
fila_de_lista() {
  comando obtener_pauta | campo "any(f['hora'] == '$ENTRADA' and f['cancion_id'] == $ID for f in d)" | grep -qx True
}

arrancar
pulsar "Automático" 120 || falla "no se pudo pulsar «Automático» en la página de la ventana"
[ "$(date +%s)" -lt "$entrada" ] || falla "la ventana tardó demasiado: la lista ya estaba en hora al ponerse en Automático"
paso "en Automático; la lista entra a las $ENTRADA"
# The page enters it 90 s ahead of its time (or at once when it starts within those 90 s).
if esperar_que $((entrada - $(date +%s))) estado_programada aplicada; then
  paso "la lista entró a la programación $((entrada - $(date +%s))) s antes de su hora"
  fila_de_lista || falla "la programación no tiene la canción de la lista a las $ENTRADA: $(comando obtener_pauta)"
else
  falla "la lista no entró antes de su hora (estado: $(comando obtener_listas_programadas))"
fi
if e="$(esperar_emision "$TITULO" $((entrada - $(date +%s) + 60)))"; then
  import -window root "$CAPTURAS/ventana-lista-programada.png"
  [ "${e#* }" = "automatico" ] || falla "la canción de la lista se registró con origen ${e#* }"
  retraso=$(($(cut -d' ' -f1 <<<"$e") / 1000 - entrada))
  [ "$retraso" -ge -1 ] && [ "$retraso" -le 10 ] || falla "la lista empezó con $retraso s de diferencia con su hora"
  paso "la lista empezó $retraso s después de su hora"
else
  falla "la canción de la lista no se emitió"
fi
parar

contar_fallos
exit "$fallos"

# Waiting for a play in the history of a running program (sourced after esperar.sh). Needs
# `comando` (orquil --comando against the same data folder) and ORQUIL_DATOS.

# campo EXPR: EXPR over the document `d` read from standard input, printed as text.
campo() { python3 -c 'import json, sys; d = json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }

# The history's first entry for a title, as "timestamp origen", once it is there.
# Asked again as soon as the database or its log has changed, and otherwise every 2 s, so the wait
# does not load the machine whose play-out it is timing. A change of the files is not yet a commit
# a reader can see: the log is written, then synced, and only then is the commit published, so a
# reader that came in between finds nothing new and a later ask must still come.
visto_bd=""
preguntado_bd=0
emision() {  # title
  local e c
  c="$(stat -c %y "$ORQUIL_DATOS/orquil.db" "$ORQUIL_DATOS/orquil.db-wal" 2>/dev/null)"
  [ -n "$visto_bd" ] && [ "$c" = "$visto_bd" ] && [ $((SECONDS - preguntado_bd)) -lt 2 ] && return 1
  visto_bd="$c"
  preguntado_bd=$SECONDS
  e="$(comando obtener_historial "{\"fecha\":\"$(date +%F)\"}" | campo "next(('%d %s' % (h['timestamp'], h['origen']) for h in d if h['titulo'] == '$1'), '')" 2>/dev/null)"
  [ -n "$e" ] && echo "$e"
}
# title, seconds: empty when the time runs out, and then what today's history holds goes to stderr.
esperar_emision() {
  esperar_que "$2" emision "$1" && return 0
  echo "el historial de hoy tiene: $(comando obtener_historial "{\"fecha\":\"$(date +%F)\"}" | campo "', '.join('%s (%s)' % (h['titulo'], h['origen']) for h in d) or 'nada'" 2>&1)" >&2
  return 1
}

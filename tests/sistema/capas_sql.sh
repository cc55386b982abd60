# The layer check reads the SQL as it reads the includes. In a copy of src/, each planted fault
# makes it fail and name the file: a query (split over two literals, as long queries are) naming a
# table of a folder above, a schema step outside the table's folder, a table nobody owns. A table
# named in a comment or in a message is no query, and passes.
# Usage: capas_sql.sh [PROGRAM]   (the program is ignored)
set -eu
aqui=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

copia() { rm -rf "$tmp/src" && cp -r "$aqui/../../src" "$tmp/src"; }
plantar() { printf '%s\n' "$2" >> "$tmp/src/$1"; }
falla_con() {
  local salida
  if salida=$(bash "$aqui/capas.sh" - "$tmp/src"); then
    echo "la revisión de capas no falló; esperaba: $1"
    exit 1
  fi
  grep -qF -- "$1" <<<"$salida" || { printf 'esperaba: %s\nsalió:\n%s\n' "$1" "$salida"; exit 1; }
}

copia
plantar scheduling/historial.cpp '// Not here: SELECT nombre FROM listas_reproduccion'
plantar scheduling/historial.cpp 'const char* kPlantadoAviso = "No se pudo leer la tabla pauta de la lista";'
bash "$aqui/capas.sh" - "$tmp/src" >/dev/null || { echo "un comentario o un aviso hizo fallar la revisión"; exit 1; }

copia
plantar scheduling/historial.cpp 'const char* kPlantada = "SELECT nombre FROM "'
plantar scheduling/historial.cpp '    "listas_reproduccion WHERE id = ?1";'
falla_con "src/scheduling/historial.cpp nombra la tabla listas_reproduccion: su dueño, log, está en una capa por encima de scheduling"

copia
plantar traffic/cortes.cpp 'const char* kPlantada = "CREATE INDEX IF NOT EXISTS idx_x ON canciones(album)";'
falla_con "src/traffic/cortes.cpp cambia el esquema de la tabla canciones, que es de library: sus pasos van en src/library/"

copia
plantar log/listas.cpp 'const char* kPlantada = "CREATE TABLE IF NOT EXISTS notas (id INTEGER PRIMARY KEY)";'
falla_con "src/log/listas.cpp crea la tabla notas, que no tiene dueño"

echo "La revisión de capas lee el SQL"

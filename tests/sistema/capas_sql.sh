# The layer check reads the SQL as it reads the includes. In a copy of src/, each planted fault
# makes it fail and name the file: a query (split over two literals, as long queries are) naming a
# table of a folder above, a schema step outside the table's folder, a table nobody owns, a table of a
# folder above handed as a literal of its own to the record helpers (sql_insertar, sql_actualizar,
# guardar_fila), and a table name that arrives as a value (a format field, a string appended, a
# variable handed to a helper), which the check cannot read. A table named in a comment, in a
# message or in a comparison is no query, and passes.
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
plantar core/memorias_base.cpp 'bool plantada(std::string_view que) { return que == "pauta"; }'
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

# The record helpers: the table is the first argument of sql_insertar and sql_actualizar, the second
# of guardar_fila (whatever the first is, and over several lines).
while IFS='|' read -r archivo codigo esperado; do
  copia
  plantar "$archivo" "$(printf '%b' "$codigo")"
  falla_con "$esperado"
done <<'CASOS'
scheduling/historial.cpp|const auto kPlantada = sql_actualizar("pauta", kCamposItemPauta);|src/scheduling/historial.cpp nombra la tabla pauta: su dueño, log, está en una capa por encima de scheduling
generacion/simulacion.cpp|const std::string kPlantada = sql_insertar( "ia_registro", kCamposEntradaRegistroIA);|src/generacion/simulacion.cpp nombra la tabla ia_registro: su dueño, ai, está en una capa por encima de generacion
log/listas.cpp|void plantada(Bd& bd, const Campana& c) { guardar_fila(bd, "campanas", kCamposCampana, c); }|src/log/listas.cpp nombra la tabla campanas: su dueño, traffic, está en una capa por encima de log
library/importacion.cpp|void plantada(const Contexto& ctx, const Evento& e) { guardar_fila(*abrir(ctx.bd(ruta(e)), "x"),\n    "eventos", kCamposEvento, e); }|src/library/importacion.cpp nombra la tabla eventos: su dueño, scheduling, está en una capa por encima de library
core/usuarios.cpp|std::string plantada(const char* tabla) { return fmt::format("SELECT {} FROM {} WHERE id = ?1", "id", tabla); }|src/core/usuarios.cpp pasa el nombre de una tabla como valor
audio/relevo.cpp|std::string plantada(const std::string& t) { return "DELETE FROM " + t; }|src/audio/relevo.cpp pasa el nombre de una tabla como valor
library/importacion.cpp|std::string plantada(const char* tabla) { return sql_actualizar(tabla, kCamposCancion); }|src/library/importacion.cpp pasa el nombre de una tabla como valor
traffic/cortes.cpp|void plantada(Bd& bd, const char* t, const Campana& c) { guardar_fila(bd, t, kCamposCampana, c); }|src/traffic/cortes.cpp pasa el nombre de una tabla como valor
CASOS

echo "La revisión de capas lee el SQL"

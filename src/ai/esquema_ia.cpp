// The AI and voice usage the caps count, and the assistant's record of what it did.
#include "core/esquema.hpp"

namespace orquil {
namespace {

// IF NOT EXISTS lets the step run on a database that already holds these tables. An insert must
// give ts_ms, and also `herramienta` in ia_registro; the other columns have defaults. The ts_ms
// indexes let the two usage tables be read by time span without a full scan.
const PasoEsquema kPasos[] = {
    {19, 1, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS ia_uso (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms INTEGER NOT NULL, "
     "proveedor TEXT NOT NULL DEFAULT '', modelo TEXT NOT NULL DEFAULT '', tokens_entrada INTEGER NOT "
     "NULL DEFAULT 0, tokens_salida INTEGER NOT NULL DEFAULT 0, costo REAL NOT NULL DEFAULT 0, origen "
     "TEXT NOT NULL DEFAULT '');"
     "CREATE INDEX IF NOT EXISTS ia_uso_ts ON ia_uso(ts_ms);"
     "CREATE TABLE IF NOT EXISTS voz_uso (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms INTEGER NOT NULL, "
     "proveedor TEXT NOT NULL DEFAULT '', voz TEXT NOT NULL DEFAULT '', caracteres INTEGER NOT NULL "
     "DEFAULT 0, costo REAL NOT NULL DEFAULT 0);"
     "CREATE INDEX IF NOT EXISTS voz_uso_ts ON voz_uso(ts_ms);"
     "CREATE TABLE IF NOT EXISTS ia_registro (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms INTEGER NOT "
     "NULL, usuario TEXT NOT NULL DEFAULT '', herramienta TEXT NOT NULL, detalle TEXT NOT NULL DEFAULT "
     "'', deshacer TEXT NOT NULL DEFAULT '', deshecho INTEGER NOT NULL DEFAULT 0);"},
};

}  // namespace
}  // namespace orquil

// kPasos sits in an unnamed namespace, so it can be named only within this source, which is why it
// is handed over here.
ORQUIL_APORTAR_ESQUEMA(ia, orquil::kPasos);

// The running order and its template, the playlists and their scheduled entries, the final logs.
#include "core/bd.hpp"
#include "core/esquema.hpp"

namespace orquil {
namespace {

// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a column added later needs its
// own ALTER, placed after the CREATE. SQLite has no such guard for ADD COLUMN, hence Ignorada on
// the ALTERs and Fatal on the CREATEs. On a new base step 6 already makes pauta.tipo and step 7
// fails as a duplicate column; on a base whose pauta lacks tipo, step 6 changes nothing and step 7
// adds it. The columns auto, formato, aprobado and aprobado_ms come only from their ALTERs. A NOT
// NULL column added this way must carry a non-null DEFAULT, or SQLite refuses it.
const PasoEsquema kPasos[] = {
    {6, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS pauta (id INTEGER PRIMARY KEY AUTOINCREMENT, hora TEXT NOT NULL, "
     "titulo TEXT NOT NULL, artista TEXT NOT NULL, categoria TEXT NOT NULL, tipo TEXT NOT NULL DEFAULT "
     "'manual', ruta TEXT, cancion_id INTEGER, duracion REAL, lista_carpeta TEXT, modo_transicion TEXT "
     "NOT NULL DEFAULT 'esperar_fin')"},
    {7, 0, FallaPaso::Ignorada, "ALTER TABLE pauta ADD COLUMN tipo TEXT NOT NULL DEFAULT 'manual'"},
    {8, 0, FallaPaso::Ignorada, "ALTER TABLE pauta ADD COLUMN lista_carpeta TEXT"},
    {9, 0, FallaPaso::Ignorada, "ALTER TABLE pauta ADD COLUMN modo_transicion TEXT NOT NULL DEFAULT 'esperar_fin'"},
    {10, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS pauta_lista_items (id INTEGER PRIMARY KEY AUTOINCREMENT, pauta_id "
     "INTEGER NOT NULL, cancion_id INTEGER NOT NULL, orden INTEGER NOT NULL)"},
    {11, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS plantilla_pauta (id INTEGER PRIMARY KEY AUTOINCREMENT, hora TEXT NOT "
     "NULL, titulo TEXT NOT NULL, artista TEXT NOT NULL, categoria TEXT NOT NULL, tipo TEXT NOT NULL "
     "DEFAULT 'manual', ruta TEXT, cancion_id INTEGER, duracion REAL, lista_carpeta TEXT, "
     "modo_transicion TEXT NOT NULL DEFAULT 'esperar_fin')"},
    {12, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS plantilla_lista_items (id INTEGER PRIMARY KEY AUTOINCREMENT, "
     "plantilla_id INTEGER NOT NULL, cancion_id INTEGER NOT NULL, orden INTEGER NOT NULL)"},
    {16, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS listas_reproduccion (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT "
     "NOT NULL);"
     "CREATE TABLE IF NOT EXISTS listas_reproduccion_items (lista_id INTEGER NOT NULL, orden INTEGER "
     "NOT NULL, cancion_id INTEGER NOT NULL, categoria TEXT NOT NULL DEFAULT 'Música')"},
    {17, 0, FallaPaso::Ignorada, "ALTER TABLE listas_reproduccion_items ADD COLUMN auto INTEGER NOT NULL DEFAULT 0"},
    {18, 0, FallaPaso::Ignorada, "ALTER TABLE listas_reproduccion ADD COLUMN formato TEXT"},
    {20, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS listas_programadas (id INTEGER PRIMARY KEY AUTOINCREMENT, lista_id "
     "INTEGER NOT NULL, fecha TEXT NOT NULL, hora TEXT NOT NULL, salida TEXT, modo TEXT NOT NULL DEFAULT "
     "'reemplazar', en_punto INTEGER NOT NULL DEFAULT 0, salida_en_punto INTEGER NOT NULL DEFAULT 0, "
     "estado TEXT NOT NULL DEFAULT 'pendiente', nota TEXT NOT NULL DEFAULT '', creado_ms INTEGER NOT "
     "NULL DEFAULT 0, aplicada_ms INTEGER)"},
    {47, 1, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS logs_finales (fecha TEXT PRIMARY KEY, generado_ms INTEGER NOT NULL, "
     "editado INTEGER NOT NULL DEFAULT 0, items TEXT NOT NULL, resumen TEXT NOT NULL)"},
    {52, 0, FallaPaso::Ignorada, "ALTER TABLE logs_finales ADD COLUMN aprobado INTEGER NOT NULL DEFAULT 0"},
    {53, 0, FallaPaso::Ignorada, "ALTER TABLE logs_finales ADD COLUMN aprobado_ms INTEGER"},
};

// Older versions kept a running-order row with a song as "manual"; it is a song row. Checked
// read-only first, so an ordinary open never waits for the write lock.
void pauta_con_cancion_es_cancion(Bd& bd) {
  // EXISTS yields one row holding 0 or 1 and stops at the first match. This read is outside the
  // try, so an error it throws reaches the caller.
  auto s = bd.guardada("SELECT EXISTS(SELECT 1 FROM pauta WHERE tipo = 'manual' AND cancion_id IS NOT NULL)");
  if (s.paso() && s.entero(0) == 1) {
    try {
      // The update removes its own condition: a manual row with cancion_id 12 becomes 'cancion'
      // and no longer matches, while one with a NULL cancion_id stays manual. If the write fails,
      // the rows keep their old type and the next run finds them again.
      bd.lote("UPDATE pauta SET tipo = 'cancion' WHERE tipo = 'manual' AND cancion_id IS NOT NULL");
    } catch (const ErrorBd&) {
    }
  }
}

// The adjustment reads pauta.tipo and pauta.cancion_id, so it depends on the steps above that
// provide them.
const AjusteBase kAjustes[] = {{1, pauta_con_cancion_es_cancion}};

}  // namespace
}  // namespace orquil

// Both arrays are in an unnamed namespace, so they are handed over from here, with qualified names
// because this line is outside orquil.
ORQUIL_APORTAR_ESQUEMA(log, orquil::kPasos, orquil::kAjustes);

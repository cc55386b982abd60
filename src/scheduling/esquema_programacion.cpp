// The play history, the clocks and the week's grid, the programmes and the events.
#include "core/esquema.hpp"

namespace orquil {
namespace {

const PasoEsquema kPasos[] = {
    {14, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS historial_reproduccion (id INTEGER PRIMARY KEY AUTOINCREMENT, fecha "
     "TEXT NOT NULL, hora TEXT NOT NULL, timestamp INTEGER NOT NULL, titulo TEXT NOT NULL, artista TEXT "
     "NOT NULL, categoria TEXT NOT NULL, tipo TEXT NOT NULL, origen TEXT NOT NULL, cancion_id INTEGER, "
     "duracion REAL)"},
    {15, 0, FallaPaso::Ignorada, "CREATE INDEX IF NOT EXISTS idx_historial_fecha ON historial_reproduccion(fecha)"},
    {43, 0, FallaPaso::Ignorada, "ALTER TABLE historial_reproduccion ADD COLUMN usuario TEXT"},
    {44, 1, FallaPaso::Fatal, "CREATE INDEX IF NOT EXISTS idx_historial_ts ON historial_reproduccion(timestamp)"},
    {47, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS clocks (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, "
     "color TEXT NOT NULL DEFAULT '#3d8bff', objetivo_min INTEGER NOT NULL DEFAULT 60, "
     "relleno_categoria_id INTEGER);"
     "CREATE TABLE IF NOT EXISTS clock_elementos (id INTEGER PRIMARY KEY AUTOINCREMENT, clock_id "
     "INTEGER NOT NULL, orden INTEGER NOT NULL, tipo TEXT NOT NULL, categoria_id INTEGER, cancion_id "
     "INTEGER, titulo TEXT NOT NULL DEFAULT '', duracion_seg INTEGER NOT NULL DEFAULT 0);"
     "CREATE TABLE IF NOT EXISTS rejilla_semana (dia INTEGER NOT NULL, hora INTEGER NOT NULL, clock_id "
     "INTEGER NOT NULL, PRIMARY KEY (dia, hora));"
     "CREATE TABLE IF NOT EXISTS rejilla_fechas (fecha TEXT NOT NULL, hora INTEGER NOT NULL, clock_id "
     "INTEGER NOT NULL, PRIMARY KEY (fecha, hora));"},
    // A clock's commercial break names its cut template.
    {49, 0, FallaPaso::Ignorada, "ALTER TABLE clock_elementos ADD COLUMN corte_id INTEGER"},
    // Campaign progress groups the history of the campaigns' songs by song and date, and the
    // commercial report reads their plays in a date range: the index holds all the report needs, so
    // neither reads the table's rows. It takes the place of the one by song and date alone.
    {50, 0, FallaPaso::Fatal,
     "CREATE INDEX IF NOT EXISTS idx_historial_campanas ON historial_reproduccion(cancion_id, fecha, timestamp, "
     "hora, duracion, titulo);"
     "DROP INDEX IF EXISTS idx_historial_cancion_fecha"},
    {54, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS programas (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, "
     "color TEXT NOT NULL DEFAULT '#3d8bff', dias TEXT NOT NULL DEFAULT '[]', desde_hora INTEGER NOT "
     "NULL, hasta_hora INTEGER NOT NULL, clock_id INTEGER, activo INTEGER NOT NULL DEFAULT 1);"
     "CREATE TABLE IF NOT EXISTS eventos (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, "
     "hora_seg INTEGER NOT NULL, dias TEXT NOT NULL DEFAULT '[]', fecha TEXT, tipo TEXT NOT NULL "
     "DEFAULT 'cancion', cancion_id INTEGER, duracion_seg INTEGER NOT NULL DEFAULT 0, modo TEXT NOT "
     "NULL DEFAULT 'esperar', activo INTEGER NOT NULL DEFAULT 1)"},
    // Each play added moves one counter of core's change tables, each edit or removal the other.
    {55, 2, FallaPaso::Fatal,
     "CREATE TRIGGER IF NOT EXISTS cambios_historial_alta AFTER INSERT ON historial_reproduccion BEGIN " ORQUIL_CONTAR(
         "historial_altas") " END;"
                            "CREATE TRIGGER IF NOT EXISTS cambios_historial_baja AFTER DELETE ON "
                            "historial_reproduccion BEGIN " ORQUIL_CONTAR(
                                "historial_cambios") " END;"
                                                     "CREATE TRIGGER IF NOT EXISTS cambios_historial_edicion AFTER "
                                                     "UPDATE ON historial_reproduccion BEGIN " ORQUIL_CONTAR(
                                                         "historial_cambios") " END"},
    // A clock's elements are read by clock, in their order, once per clock on every generation:
    // without the index each read walked every element of every clock.
    {56, 0, FallaPaso::Fatal,
     "CREATE INDEX IF NOT EXISTS idx_clock_elementos_clock ON clock_elementos(clock_id, orden)"},
    // A play names the row of today's order it aired, when it aired one: an edit that moves the row
    // afterwards (its time, its place) leaves it aired.
    {60, 0, FallaPaso::Ignorada, "ALTER TABLE historial_reproduccion ADD COLUMN fila_id INTEGER"},
    // A fill the automatic engine chose is no row's airing, though it plays a row's song.
    {63, 0, FallaPaso::Ignorada,
     "ALTER TABLE historial_reproduccion ADD COLUMN relleno INTEGER NOT NULL DEFAULT 0"},
};

}  // namespace
}  // namespace orquil

ORQUIL_APORTAR_ESQUEMA(programacion, orquil::kPasos);

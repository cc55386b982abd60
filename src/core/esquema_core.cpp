// The tables of the settings, the users and their audit, and the change counters.
#include "core/esquema.hpp"

namespace orquil {
namespace {

const PasoEsquema kPasos[] = {
    {13, 0, FallaPaso::Fatal, "CREATE TABLE IF NOT EXISTS configuracion (clave TEXT PRIMARY KEY, valor TEXT NOT NULL)"},
    {19, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS usuarios (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, "
     "rol TEXT NOT NULL DEFAULT 'locutor', pin_hash TEXT NOT NULL, sal TEXT NOT NULL, "
     "funciones_apagadas TEXT NOT NULL DEFAULT '[]', puede_config INTEGER NOT NULL DEFAULT 0, "
     "panel_arreglo TEXT NOT NULL DEFAULT '', activo INTEGER NOT NULL DEFAULT 1, creado_ms INTEGER NOT "
     "NULL DEFAULT 0, ultimo_ms INTEGER);"},
    {19, 2, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS registro_usuarios (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_ms INTEGER "
     "NOT NULL, usuario_id INTEGER, usuario TEXT NOT NULL DEFAULT '', accion TEXT NOT NULL, detalle TEXT "
     "NOT NULL DEFAULT '')"},
    // What the memories kept between commands hold is checked against these counters, which every
    // writer moves (this process, `orquil --comando` beside a server, sqlite3 by hand) through the
    // triggers the owners of the counted tables put on them: "biblioteca" for the songs and
    // categories as the rotation engine and the generation read them, "categorias" for the
    // categories alone, "historial_altas" for each play added and "historial_cambios" for plays
    // edited or removed. Each song changed is also noted in canciones_cambiadas with the library
    // version of its last change, so a memory takes in the few songs an edit touched instead of
    // reading the whole library again.
    {55, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS cambios_datos (que TEXT PRIMARY KEY, version INTEGER NOT NULL);"
     "CREATE TABLE IF NOT EXISTS canciones_cambiadas (cancion_id INTEGER PRIMARY KEY, version INTEGER NOT NULL);"
     "CREATE INDEX IF NOT EXISTS idx_canciones_cambiadas_version ON canciones_cambiadas(version);"},
};

}  // namespace
}  // namespace orquil

ORQUIL_APORTAR_ESQUEMA(core, orquil::kPasos);

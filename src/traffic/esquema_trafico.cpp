// The clients, their campaigns and the campaigns' audios, and the cut templates.
#include "core/esquema.hpp"

namespace orquil {
namespace {

// The tables declare no foreign keys, so a campaign can outlive its client and the database will
// not object; the status list shows such a client as "(cliente borrado)". The key of
// campana_audios admits a song once per campaign. The defaults mean no restriction to the break
// builder: no listed days is any day, hours 0 to 24 are the whole day, and a 0 in por_dia, total,
// duracion_max_seg or max_comerciales is no limit.
const PasoEsquema kPasos[] = {
    {48, 0, FallaPaso::Fatal,
     "CREATE TABLE IF NOT EXISTS clientes (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT NULL, "
     "empresa TEXT NOT NULL DEFAULT '', contacto TEXT NOT NULL DEFAULT '', telefono TEXT NOT NULL "
     "DEFAULT '', correo TEXT NOT NULL DEFAULT '', notas TEXT NOT NULL DEFAULT '', activo INTEGER NOT "
     "NULL DEFAULT 1);"
     "CREATE TABLE IF NOT EXISTS campanas (id INTEGER PRIMARY KEY AUTOINCREMENT, cliente_id INTEGER NOT "
     "NULL, nombre TEXT NOT NULL, fecha_inicio TEXT NOT NULL, fecha_fin TEXT NOT NULL, dias TEXT NOT "
     "NULL DEFAULT '[]', hora_desde INTEGER NOT NULL DEFAULT 0, hora_hasta INTEGER NOT NULL DEFAULT 24, "
     "por_dia INTEGER NOT NULL DEFAULT 0, total INTEGER NOT NULL DEFAULT 0, posicion TEXT NOT NULL "
     "DEFAULT 'cualquiera', prioridad INTEGER NOT NULL DEFAULT 1, activa INTEGER NOT NULL DEFAULT 1, "
     "notas TEXT NOT NULL DEFAULT '');"
     "CREATE TABLE IF NOT EXISTS campana_audios (campana_id INTEGER NOT NULL, cancion_id INTEGER NOT "
     "NULL, orden INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (campana_id, cancion_id));"
     "CREATE TABLE IF NOT EXISTS plantillas_corte (id INTEGER PRIMARY KEY AUTOINCREMENT, nombre TEXT NOT "
     "NULL, duracion_max_seg INTEGER NOT NULL DEFAULT 0, max_comerciales INTEGER NOT NULL DEFAULT 0, "
     "apertura_id INTEGER, cierre_id INTEGER, color TEXT NOT NULL DEFAULT '#e5a50a')"},
};

}  // namespace
}  // namespace orquil

// Stands outside the namespace, hence the qualified name; kPasos has internal linkage and can only
// be named from this source.
ORQUIL_APORTAR_ESQUEMA(trafico, orquil::kPasos);

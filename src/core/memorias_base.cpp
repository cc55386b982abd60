/*
 * Reads a database's change counters with the identity of its open file, and compares two such
 * readings to tell whether the newer can follow from the older. A transaction held around the
 * reads keeps them to one instant. Separately, a locked count shared with each loan tells whether
 * a kept value is still lent.
 */
#include "core/memorias_base.hpp"

#include <string_view>

namespace orquil {

IdentidadArchivo identidad_abierta(Bd& bd) {
  const char* ruta = sqlite3_db_filename(bd.crudo(), "main");
  // A database in memory or a temporary one has no path here, so it gets the empty identity.
  if (!ruta || !*ruta) return {};
  // SQLite tells whether the path still names the file the connection opened; the path is looked
  // at on both sides of that answer, so the identity given is the one it named meanwhile.
  const IdentidadArchivo antes = IdentidadArchivo::de(ruta);
  int movido = 1;
  if (sqlite3_file_control(bd.crudo(), "main", SQLITE_FCNTL_HAS_MOVED, &movido) != SQLITE_OK || movido) return {};
  if (IdentidadArchivo::de(ruta) != antes) return {};
  return antes;
}

VersionesDatos leer_versiones_datos(Bd& bd) {
  VersionesDatos v;
  auto s = bd.guardada("SELECT que, version FROM cambios_datos");
  while (s.paso()) {
    const std::string_view que = s.vista_texto(0);
    const int64_t n = s.entero(1);
    if (que == "biblioteca") v.biblioteca = n;
    if (que == "categorias") v.categorias = n;
    if (que == "historial_altas") v.historial_altas = n;
    if (que == "historial_cambios") v.historial_cambios = n;
  }
  auto e = bd.guardada("PRAGMA schema_version");
  if (e.paso()) v.esquema = e.entero(0);
  v.archivo = identidad_abierta(bd);
  return v;
}

bool sigue_la_misma_linea(const VersionesDatos& antes, const VersionesDatos& ahora) {
  return ahora.archivo.existe() && ahora.archivo == antes.archivo && ahora.esquema == antes.esquema &&
         ahora.biblioteca >= antes.biblioteca && ahora.categorias >= antes.categorias &&
         ahora.historial_altas >= antes.historial_altas && ahora.historial_cambios >= antes.historial_cambios;
}

ContadorPrestamos::Entrega::~Entrega() {
  CerrojoTomado l(cuenta->m);
  // Lending another value restarts the count, so a late return of the earlier one must leave it
  // alone: A lent twice, then B once, gives 1, and it stays 1 when A's loans end.
  if (cuenta->valor != valor.get()) return;
  ORQUIL_REGLA(cuenta->prestamos > 0, "un préstamo se devuelve una sola vez");
  --cuenta->prestamos;
}

bool ContadorPrestamos::prestado(const void* valor) const {
  ORQUIL_REGLA(memoria_.sostenido(), "una memoria pregunta si lo suyo está prestado bajo su propio cerrojo");
  CerrojoTomado l(cuenta_->m);
  return cuenta_->valor == valor && cuenta_->prestamos > 0;
}

LecturaDeUnInstante::LecturaDeUnInstante(Bd& bd) {
  // Non-zero means autocommit: no transaction is open on this connection.
  if (sqlite3_get_autocommit(bd.crudo())) propia_.emplace(bd);
}

void LecturaDeUnInstante::terminar() {
  if (propia_) propia_->confirmar();
}

}  // namespace orquil

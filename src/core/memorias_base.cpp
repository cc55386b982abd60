#include "core/memorias_base.hpp"

#include <sys/stat.h>

#include <string_view>

#include "core/bd.hpp"

namespace orquil {

VersionesDatos leer_versiones_datos(Bd& bd) {
  VersionesDatos v;
  const char* ruta = sqlite3_db_filename(bd.crudo(), "main");
  struct stat st {};
  if (ruta && *ruta && ::stat(ruta, &st) == 0) v.archivo = static_cast<uint64_t>(st.st_ino);
  auto s = bd.preparar("SELECT que, version FROM cambios_datos");
  while (s.paso()) {
    const std::string_view que = s.vista_texto(0);
    const int64_t n = s.entero(1);
    if (que == "biblioteca") v.biblioteca = n;
    if (que == "categorias") v.categorias = n;
    if (que == "historial_altas") v.historial_altas = n;
    if (que == "historial_cambios") v.historial_cambios = n;
  }
  return v;
}

}  // namespace orquil

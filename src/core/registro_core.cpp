/*
 * Fills one command table by calling each core group's own registration function; only the update
 * group also receives the running version.
 */
#include "core/registro_core.hpp"

#include <utility>

#include "core/usuarios_comandos.hpp"

namespace orquil {

void registrar_comandos_core(TablaComandos& t, std::string version_actual) {
  registrar_comandos_config(t);
  registrar_comandos_rutinas(t);
  registrar_comandos_usuarios(t);
  registrar_comandos_sesion(t);
  registrar_comandos_auditoria(t);
  registrar_comandos_actualizacion(t, std::move(version_actual));
}

}  // namespace orquil

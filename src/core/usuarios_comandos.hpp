#pragma once
// The parts of the core's commands that live in their own files.
#include <string>

#include "core/comandos.hpp"

namespace orquil {

void registrar_comandos_sesion(TablaComandos& t);
void registrar_comandos_auditoria(TablaComandos& t);
// The running program's version comes from the composition root.
void registrar_comandos_actualizacion(TablaComandos& t, std::string version_actual);

}  // namespace orquil

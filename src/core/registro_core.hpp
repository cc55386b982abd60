#pragma once
#include <string>

#include "core/comandos.hpp"

namespace orquil {

void registrar_comandos_config(TablaComandos& t);
void registrar_comandos_rutinas(TablaComandos& t);
void registrar_comandos_usuarios(TablaComandos& t);

// The core's commands: settings, shared routines, users, sign-in, audit and the update check, which
// compares the service's offer with `version_actual` (the composition root knows the version).
void registrar_comandos_core(TablaComandos& t, std::string version_actual);

}  // namespace orquil

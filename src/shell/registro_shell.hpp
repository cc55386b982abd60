#pragma once
#include "core/comandos.hpp"

namespace orquil {

// The shell's commands: the controller role among the open pages and what is on air.
void registrar_comandos_shell(TablaComandos& t);

}  // namespace orquil

#pragma once
#include "core/comandos.hpp"

namespace orquil {

void registrar_comandos_config(TablaComandos& t);
void registrar_comandos_rutinas(TablaComandos& t);
void registrar_comandos_usuarios(TablaComandos& t);

// Every subsystem's commands, in one table.
void registrar_todos_los_comandos(TablaComandos& t);

}  // namespace orquil

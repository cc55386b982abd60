#pragma once
#include "core/comandos.hpp"

namespace orquil {

// Play-out commands: each queues one message for the engine thread and answers at once.
void registrar_comandos_motor(TablaComandos& t);

}  // namespace orquil

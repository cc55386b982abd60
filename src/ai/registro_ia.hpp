#pragma once
#include "core/comandos.hpp"

namespace orquil {

// AI and voice: providers, usage, assistant features, speech, spoken time, city settings.
void registrar_comandos_ia(TablaComandos& t);

// The request engine's commands: connection test, providers and keys, spending, credit.
void registrar_comandos_motor_ia(TablaComandos& t);

}  // namespace orquil

#pragma once
#include "core/comandos.hpp"

namespace orquil {

// AI and voice: providers, usage, assistant features, speech, spoken time, city settings.
void registrar_comandos_ia(TablaComandos& t);

}  // namespace orquil

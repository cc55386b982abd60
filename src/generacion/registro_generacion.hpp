#pragma once
#include "core/comandos.hpp"

namespace orquil {

// The day's generation: final log generation, correction, simulation and scenarios.
void registrar_comandos_generacion(TablaComandos& t);

}  // namespace orquil

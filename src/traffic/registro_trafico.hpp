#pragma once
#include "core/comandos.hpp"

namespace orquil {

// Commercial traffic: clients, campaigns, cut templates, breaks, report.
void registrar_comandos_trafico(TablaComandos& t);

}  // namespace orquil

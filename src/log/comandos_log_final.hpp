#pragma once
#include "core/comandos.hpp"

namespace orquil {

// Reading, saving, listing, approving and validating the final log of a date.
void registrar_comandos_log_final(TablaComandos& t);

}  // namespace orquil

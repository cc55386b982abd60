#pragma once
#include "core/comandos.hpp"

namespace orquil {

// The running order's row commands, swap and batch edits; the template's; the two wholesale
// replacements (from the template, from a day prepared by the page).
void registrar_comandos_pauta(TablaComandos& t);

}  // namespace orquil

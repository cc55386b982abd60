#pragma once
#include "core/comandos.hpp"

namespace orquil {

// The weather city: the program only keeps the text; the page looks the weather up itself.
void registrar_comandos_ciudad_clima(TablaComandos& t);

}  // namespace orquil

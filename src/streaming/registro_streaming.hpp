#pragma once
#include "core/comandos.hpp"

namespace orquil {

// Internet streaming: senders, titles, listener counts, account panel, history.
void registrar_comandos_streaming(TablaComandos& t);

}  // namespace orquil

#pragma once
#include "core/comandos.hpp"

namespace orquil {

// Every audio command: play-out, sound cards and pre-listen, live inputs.
void registrar_comandos_audio(TablaComandos& t);

}  // namespace orquil

#pragma once
#include "core/comandos.hpp"

namespace orquil {

// Sound cards (listing, the on-air card choice) and the pre-listen player.
void registrar_comandos_audio_dispositivos(TablaComandos& t);

}  // namespace orquil

#pragma once
#include <memory>

#include "audio/capa_audio.hpp"

namespace orquil {

// Connects to the user's sound server (PULSE_SERVER or the usual socket), never starting one, with
// a time-out of about 1.5 s; the error is the server's text.
Resultado<std::shared_ptr<CapaAudio>> conectar_pulseaudio();

}  // namespace orquil

#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "audio/capa_audio.hpp"

namespace orquil {

// The sound server's layer, with its connection's state: the connection can break (the server
// stopped or restarted) and be made again without the layer, so its loop and its streams' owner
// stay the same.
class CapaPulseAudio : public CapaAudio {
 public:
  // Whether the connection is up now (takes the loop's lock only).
  virtual bool conectada() = 0;
  // Starts another attempt when the connection is down and none is under way; never waits.
  virtual void reintentar() = 0;
  // Connections made so far, the first included: streams of an earlier one are gone.
  virtual uint64_t conexiones() = 0;
  // The server's text for the last failure to connect or to stay connected.
  virtual std::string error_conexion() = 0;
};

// Loads the client library and starts the connection's loop, then connects, never starting a server
// (PULSE_SERVER or the usual socket): with `esperar`, waiting about 1.5 s for the answer. Answers the
// layer whether the connection was made or not; fails only when the library or the loop cannot be
// had.
Resultado<std::shared_ptr<CapaPulseAudio>> iniciar_pulseaudio(bool esperar);

// The same, connected: the error is the server's text.
Resultado<std::shared_ptr<CapaAudio>> conectar_pulseaudio();

}  // namespace orquil

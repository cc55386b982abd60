#pragma once
// The send loop of one connected session: five times a second it moves the audio due (0.7 s behind
// the engine) from the tap through the encoder to the server, pads silence when the mix stops
// arriving and keeps the metrics. Clock, sleep, socket and probe are injected, so it runs on a fake
// clock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/estado_motor.hpp"
#include "core/resultado.hpp"
#include "streaming/conexion_streaming.hpp"
#include "streaming/estado_streaming.hpp"

namespace orquil {

// Counters of a stream thread's whole life (a reconnection keeps them).
struct ContadoresStreaming {
  uint64_t bytes = 0;
  MetricasStreaming m;
};

struct RelojEnvio {
  std::function<double()> ahora;               // monotonic seconds
  std::function<void(double segundos)> dormir;
};

struct SalidaEnvio {
  std::function<Resultado<void>(std::string_view)> escribir;  // the whole block, or the system's text
  std::function<void()> sondear;                              // starts a latency probe off the loop
  std::function<void()> al_medir;                             // every 2 s, with fresh metrics
};

// The encoder's failure text for a negative result.
std::string texto_error_lame(int codigo);

class SesionEnvio {
 public:
  // Seconds between two sends. The stream plays 0.7 s behind the engine and a listener's player
  // keeps seconds ahead, so a fifth of a second's audio per send changes nothing anyone hears, and
  // the thread wakes 5 times a second instead of once per period of the output: on a busy machine
  // each wake-up costs more than the encoding of the audio it carries.
  static constexpr double kSegundosPorEnvio = 0.2;

  SesionEnvio(ContadoresStreaming& k, TomaStreaming& toma, CodificadorMp3& cod, uint32_t frecuencia,
              uint32_t bitrate, RelojEnvio reloj, SalidaEnvio salida);

  // Runs ticks until the stop flag is raised (no value) or a failure ends the session (its text).
  std::optional<std::string> correr(const std::atomic<bool>& parar);
  // One tick; a failure text ends the session.
  std::optional<std::string> paso();

  double inicio() const { return inicio_; }
  uint64_t frames_enviados() const { return enviados_; }

 private:
  ContadoresStreaming& k_;
  TomaStreaming& toma_;
  CodificadorMp3& cod_;
  uint32_t frecuencia_;
  uint32_t bitrate_;
  RelojEnvio reloj_;
  SalidaEnvio salida_;
  uint64_t retraso_;     // frames the stream stays behind the engine
  double retraso_ms_;
  double inicio_;
  double ultima_metrica_, inicio_periodo_, ultimo_sondeo_;
  std::optional<double> silencio_desde_, ultimo_audio_;
  uint64_t enviados_ = 0;
  double suma_escritura_ms_ = 0;
  uint32_t escrituras_ = 0;
  uint64_t bytes_periodo_ = 0;
  std::vector<int16_t> bloque_;
  std::vector<unsigned char> mp3_;
};

}  // namespace orquil

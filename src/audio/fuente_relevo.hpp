#pragma once
// The relay on air as a source of the mix: the relay's buffered samples, released only after a
// pre-fill so network jitter does not stutter, with a published peak level.
#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "audio/buffer_audio.hpp"
#include "audio/fuente_vivo.hpp"

namespace orquil {

// Samples to hold before sound starts or resumes: 1.5 s for a stream, 0.2 s for a card or the
// computer's sound (computed in float, saturated to the integer range).
uint64_t calcular_prellenado(int frecuencia, int canales, bool internet);

class FuenteRelevo final : public MuestrasVivo {
 public:
  FuenteRelevo(std::shared_ptr<BufferAudio> buffer, std::stop_source parar,
               std::shared_ptr<std::atomic<float>> nivel, int canales, int frecuencia, uint64_t prellenado);

  int canales() const override { return canales_; }
  int frecuencia() const override { return frecuencia_; }

  // The next interleaved sample on the audio callback; false once the source was stopped and has
  // drained, at a frame boundary.
  bool siguiente(float& muestra) override;

 private:
  std::shared_ptr<BufferAudio> buffer_;
  std::stop_source parar_;
  std::shared_ptr<std::atomic<float>> nivel_;
  uint64_t prellenado_;
  uint64_t posicion_ = 0;
  int frecuencia_;
  int canales_;
  float pico_ = 0.0f;
  uint32_t muestras_ = 0;
  uint32_t periodo_nivel_;
  bool rellenando_ = true;
};

}  // namespace orquil

#pragma once
// A live input (microphone, relay) as a source of the mix. The input hands out interleaved
// samples at its device's own rate and channel count; the mixer wants stereo at the engine rate.
// The conversion runs on the audio callback, so it pulls sample by sample and allocates nothing.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/fuente_audio.hpp"

namespace orquil {

class MuestrasVivo {
 public:
  virtual ~MuestrasVivo() = default;
  virtual int canales() const = 0;
  virtual int frecuencia() const = 0;
  // The next interleaved sample; false once the input has ended (always at a frame boundary).
  virtual bool siguiente(float& muestra) = 0;
};

// Mono goes to both sides, stereo stays, the first two channels of a larger layout are kept; the
// rate is changed by linear interpolation between neighbouring frames.
class FuenteVivo final : public FuenteAudio {
 public:
  FuenteVivo(std::unique_ptr<MuestrasVivo> origen, uint32_t frecuencia_motor);

  // Writes up to `frames` stereo frames; `fin` once the input has ended.
  size_t leer(float* destino, size_t frames, bool& fin) override;

  MuestrasVivo& origen() { return *origen_; }

 private:
  bool leer_frame(float (&frame)[2]);

  std::unique_ptr<MuestrasVivo> origen_;
  double paso_;        // input frames per output frame
  double t_ = 0.0;     // position between `a_` and `b_`, 0..1
  float a_[2] = {0, 0}, b_[2] = {0, 0};
  bool arrancada_ = false;
  bool terminada_ = false;
};

}  // namespace orquil

/*
 * Resamples a live input to stereo frames at the engine rate. `leer` blends the two neighbouring
 * input frames `a_` and `b_` by the fraction `t_`, and `leer_frame` refills them one sample at a
 * time. All state carries over between calls, so block borders leave no seam.
 */
#include "audio/fuente_vivo.hpp"

#include <algorithm>

namespace orquil {

FuenteVivo::FuenteVivo(std::unique_ptr<MuestrasVivo> origen, uint32_t frecuencia_motor)
    : origen_(std::move(origen)),
      paso_(frecuencia_motor > 0 && origen_->frecuencia() > 0
                ? static_cast<double>(origen_->frecuencia()) / static_cast<double>(frecuencia_motor)
                : 1.0) {}

bool FuenteVivo::leer_frame(float (&frame)[2]) {
  int canales = std::max(origen_->canales(), 1);
  float m = 0.0f;
  for (int c = 0; c < canales; ++c) {
    if (!origen_->siguiente(m)) return false;
    if (c < 2) frame[c] = m;
  }
  if (canales == 1) frame[1] = frame[0];
  return true;
}

size_t FuenteVivo::leer(float* destino, size_t frames, bool& fin) {
  fin = false;
  if (!arrancada_) {
    arrancada_ = true;
    terminada_ = !leer_frame(a_) || !leer_frame(b_);
  }
  size_t hechos = 0;
  while (hechos < frames && !terminada_) {
    float t = static_cast<float>(t_);
    destino[2 * hechos] = a_[0] + (b_[0] - a_[0]) * t;
    destino[2 * hechos + 1] = a_[1] + (b_[1] - a_[1]) * t;
    ++hechos;
    t_ += paso_;
    // From 96 kHz to 48 kHz `paso_` is 2, so this runs twice per output frame; from 24 kHz it is
    // 0.5 and runs every second one.
    while (t_ >= 1.0 && !terminada_) {
      t_ -= 1.0;
      a_[0] = b_[0];
      a_[1] = b_[1];
      terminada_ = !leer_frame(b_);
    }
  }
  fin = terminada_;
  return hechos;
}

}  // namespace orquil

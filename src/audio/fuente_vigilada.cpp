#include "audio/fuente_vigilada.hpp"

namespace orquil {

void FuenteVigilada::contar(const float* muestras, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    float s = muestras[i] * 32768.0f;
    silencio_ = (s > -200.0f && s < 200.0f) ? silencio_ + 1 : 0;  // a NaN is not quiet
    if (++contador_ == 1024) {
      contador_ = 0;
      medidor_->muestras_silencio.store(silencio_, std::memory_order_relaxed);
    }
  }
}

}  // namespace orquil

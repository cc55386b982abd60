#include "audio/fuente_vigilada.hpp"

#include <algorithm>

namespace orquil {

namespace {
inline bool callada(float muestra) {
  float s = muestra * 32768.0f;
  return s > -200.0f && s < 200.0f;  // a NaN is not quiet
}
}  // namespace

void FuenteVigilada::contar(const float* muestras, size_t n) {
  // Span by span up to each publication: only the last loud sample of a span decides the run of
  // quiet ones at its end, and in music it is found within a few samples from the end.
  while (n > 0) {
    const size_t tramo = std::min<size_t>(n, 1024 - contador_);
    size_t quietas = 0;
    while (quietas < tramo && callada(muestras[tramo - 1 - quietas])) ++quietas;
    silencio_ = quietas == tramo ? silencio_ + tramo : quietas;
    contador_ += static_cast<uint32_t>(tramo);
    if (contador_ == 1024) {
      contador_ = 0;
      medidor_->muestras_silencio.store(silencio_, std::memory_order_relaxed);
    }
    muestras += tramo;
    n -= tramo;
  }
}

}  // namespace orquil

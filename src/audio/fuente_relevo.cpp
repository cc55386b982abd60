#include "audio/fuente_relevo.hpp"

#include <algorithm>
#include <cmath>

namespace orquil {

uint64_t calcular_prellenado(int frecuencia, int canales, bool internet) {
  float segundos = internet ? 1.5f : 0.2f;
  float muestras = static_cast<float>(frecuencia) * static_cast<float>(canales) * segundos;
  if (!(muestras > 0.0f)) return 0;
  if (muestras >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(muestras);
}

FuenteRelevo::FuenteRelevo(std::shared_ptr<BufferAudio> buffer, std::stop_source parar,
                           std::shared_ptr<std::atomic<float>> nivel, int canales, int frecuencia,
                           uint64_t prellenado)
    : buffer_(std::move(buffer)),
      parar_(std::move(parar)),
      nivel_(std::move(nivel)),
      prellenado_(prellenado),
      frecuencia_(std::max(frecuencia, 0)),
      canales_(std::max(canales, 1)),
      periodo_nivel_(static_cast<uint32_t>(frecuencia_ / 10)) {}

bool FuenteRelevo::siguiente(float& muestra) {
  CerrojoTomado lk(buffer_->m);
  auto& cola = buffer_->cola;
  uint64_t fase = posicion_ % static_cast<uint64_t>(canales_);
  if (parar_.stop_requested() && cola.empty()) {
    if (fase == 0) return false;
    ++posicion_;
    rellenando_ = true;
    muestra = 0.0f;  // completes the frame with silence
    return true;
  }
  ++posicion_;
  if (rellenando_) {
    // A stopped or ended source will get no more samples: it plays out what it has instead of
    // waiting for a pre-fill that never comes (which would leave the slot silent but never empty).
    bool lleno = cola.size() >= prellenado_ || parar_.stop_requested() || buffer_->fin;
    muestra = 0.0f;
    if (fase != 0 || !lleno) return true;
    rellenando_ = false;
  }
  if (cola.empty()) {
    // An underrun: wait for a whole pre-fill again rather than stutter sample by sample.
    rellenando_ = true;
    muestra = 0.0f;
    return true;
  }
  float s = cola.sacar();
  pico_ = std::max(pico_, std::fabs(s));  // a NaN never replaces the peak
  if (++muestras_ >= periodo_nivel_) {
    nivel_->store(pico_, std::memory_order_relaxed);
    pico_ = 0.0f;
    muestras_ = 0;
  }
  muestra = s;
  return true;
}

}  // namespace orquil

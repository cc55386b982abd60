/*
 * Pulls one captured sample at a time from a shared buffer, passes it through its channel's three
 * filters and the gain, and publishes a peak level. Capture delivers into that buffer through
 * recibir_muestras_microfono, while the settings side stores atomics and then raises a counter
 * that makes the source recompute its filters. The two sides never call each other: the buffer and
 * the settings object are all they share.
 */
#include "audio/fuente_microfono.hpp"

#include <algorithm>
#include <cmath>

#include "core/rutinas.hpp"

namespace orquil {

FuenteMicrofono::FuenteMicrofono(std::shared_ptr<BufferAudio> buffer, std::shared_ptr<AjustesMicrofono> ajustes,
                                 int canales, int frecuencia)
    : buffer_(std::move(buffer)),
      ajustes_(std::move(ajustes)),
      filtros_(static_cast<size_t>(std::max(canales, 1))),
      canales_(std::max(canales, 1)),
      frecuencia_(std::max(frecuencia, 0)),
      segundo_(static_cast<size_t>(frecuencia_) * static_cast<size_t>(canales_)),
      periodo_nivel_(static_cast<uint32_t>(frecuencia_ / 20)) {
  calcular_ecualizador();
}

void FuenteMicrofono::calcular_ecualizador() {
  auto bandas = calcular_bandas(ajustes_->graves.load(std::memory_order_relaxed),
                                ajustes_->medios.load(std::memory_order_relaxed),
                                ajustes_->brillo.load(std::memory_order_relaxed), frecuencia_);
  for (auto& canal : filtros_)
    for (size_t i = 0; i < 3; ++i) canal[i].c = bandas[i];
}

float FuenteMicrofono::procesar() {
  uint32_t cambios = ajustes_->cambios.load(std::memory_order_acquire);
  // The coefficients are recomputed only when the counter has moved. The gain needs no such step,
  // since it is loaded afresh for each sample below.
  if (cambios != cambios_vistos_) {
    cambios_vistos_ = cambios;
    calcular_ecualizador();
  }

  float x = 0.0f;
  {
    CerrojoTomado lk(buffer_->m);
    auto& cola = buffer_->cola;
    size_t largo = cola.size();
    // More than 250 ms waiting: cut back to about 83 ms, whole frames only, so the voice stays
    // close to the speaker's lips.
    if (largo > segundo_ / 4) {
      // At 48 kHz stereo `segundo_` is 96000: with 24001 samples waiting, the excess over 8000 is
      // 16001, of which 16000 are dropped, so the next sample still belongs to channel `canal_`.
      size_t exceso = largo - segundo_ / 12;
      cola.descartar(exceso - exceso % static_cast<size_t>(canales_));
    }
    if (!cola.empty()) x = cola.sacar();
  }
  // A non-finite capture sample would stay in the filter history forever.
  if (!std::isfinite(x)) x = 0.0f;

  size_t c = canal_;
  canal_ = (c + 1) % static_cast<size_t>(canales_);
  float y = x;
  for (auto& f : filtros_[c]) y = f.procesar(y);

  y = std::clamp(y * ajustes_->ganancia.load(std::memory_order_relaxed), -1.0f, 1.0f);
  if (!std::isfinite(y)) y = 0.0f;

  pico_ = std::max(pico_, std::fabs(y));
  // This counts samples, not frames: at 48 kHz the period is 2400, which lasts 50 ms in mono and
  // 25 ms in stereo.
  if (++muestras_ >= periodo_nivel_) {
    ajustes_->nivel.store(pico_, std::memory_order_relaxed);
    pico_ = 0.0f;
    muestras_ = 0;
  }
  return y;
}

void recibir_muestras_microfono(BufferAudio& b, const float* muestras, size_t frames, int canales, int frecuencia) {
  size_t ch = static_cast<size_t>(std::max(canales, 1));
  agregar_acotado(b, muestras, frames * ch, canales, static_cast<size_t>(std::max(frecuencia, 0)) * ch);
}

}  // namespace orquil

namespace orquil {

void aplicar_ajustes_microfono(AjustesMicrofono& a, float ganancia, float graves, float medios, float brillo) {
  auto acotar = [](float v, float lo, float hi) { return std::clamp(finito_o_cero(v), lo, hi); };
  a.ganancia.store(acotar(ganancia, 0.0f, 4.0f));
  a.graves.store(acotar(graves, -12.0f, 12.0f));
  a.medios.store(acotar(medios, -12.0f, 12.0f));
  a.brillo.store(acotar(brillo, -12.0f, 12.0f));
  // Raised last, with release, so a source that acquires the new count also sees the bands stored
  // above.
  a.cambios.fetch_add(1, std::memory_order_release);
}

}  // namespace orquil

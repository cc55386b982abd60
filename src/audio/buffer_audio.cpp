/*
 * Keeps samples in a ring described by a start index and a length, so adding or dropping them
 * moves no others unless the storage must grow. Producers append and trim under the buffer's lock,
 * and sacar_pico measures and empties under that same lock, so no sample counts in two readings.
 */
#include "audio/buffer_audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orquil {

void ColaMuestras::reservar(size_t capacidad) {
  if (capacidad <= datos_.size()) return;
  std::vector<float> nuevos(capacidad);
  // Copying oldest first straightens a wrapped ring, which is why the start returns to 0.
  recorrer([&, i = size_t{0}](float m) mutable { nuevos[i++] = m; });
  datos_ = std::move(nuevos);
  inicio_ = 0;
}

void ColaMuestras::agregar(const float* muestras, size_t n) {
  if (n == 0) return;
  if (largo_ + n > datos_.size()) reservar(std::max(datos_.size() * 2, largo_ + n));
  size_t cap = datos_.size();
  size_t fin = (inicio_ + largo_) % cap;
  size_t primera = std::min(n, cap - fin);
  std::copy(muestras, muestras + primera, datos_.begin() + static_cast<ptrdiff_t>(fin));
  // With capacity 8, start 5 and length 2, three samples go to slots 7, 0 and 1.
  std::copy(muestras + primera, muestras + n, datos_.begin());
  largo_ += n;
}

float ColaMuestras::sacar() {
  float m = datos_[inicio_];
  inicio_ = inicio_ + 1 == datos_.size() ? 0 : inicio_ + 1;
  --largo_;
  return m;
}

void ColaMuestras::descartar(size_t n) {
  n = std::min(n, largo_);
  // Also avoids a modulo by zero before any storage exists.
  if (n == 0) return;
  inicio_ = (inicio_ + n) % datos_.size();
  largo_ -= n;
}

void agregar_acotado(BufferAudio& b, const float* muestras, size_t n, int canales, size_t maximo) {
  CerrojoTomado lk(b.m);
  b.cola.agregar(muestras, n);
  size_t largo = b.cola.size();
  if (largo > maximo) {
    size_t exceso = largo - maximo;
    // Rounding down keeps channels aligned: 13 stereo samples against a maximum of 10 drop 2,
    // leaving 11.
    b.cola.descartar(exceso - exceso % static_cast<size_t>(std::max(canales, 1)));
  }
}

size_t maximo_muestras_relevo(int canales, int frecuencia) {
  uint64_t maximo = static_cast<uint64_t>(std::max(frecuencia, 0)) * static_cast<uint64_t>(std::max(canales, 0)) * 20;
  return static_cast<size_t>(maximo);
}

void guardar_muestras(BufferAudio& b, const float* muestras, size_t n, int canales, int frecuencia) {
  agregar_acotado(b, muestras, n, canales, maximo_muestras_relevo(canales, frecuencia));
}

float sacar_pico(BufferAudio& b, size_t* contadas) {
  CerrojoTomado lk(b.m);
  float pico = 0.0f;
  b.cola.recorrer([&](float m) {
    float a = std::fabs(m);
    if (a > pico) pico = a;  // false for NaN, so a NaN never becomes the peak
  });
  if (contadas) *contadas = b.cola.size();
  b.cola.vaciar();
  return pico;
}

}  // namespace orquil

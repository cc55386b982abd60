#pragma once
// The queue of captured or decoded samples between one producer (a capture callback, a decode
// thread) and one consumer (the microphone or relay source in the mixer, the level meter, the
// relay test). Interleaved 32-bit float, first in first out, behind one lock.
#include <cstddef>
#include <vector>

#include "core/reglas_hilos.hpp"

namespace orquil {

// A growable ring of samples. Not thread-safe by itself: `BufferAudio` guards it.
class ColaMuestras {
 public:
  size_t size() const { return largo_; }
  bool empty() const { return largo_ == 0; }
  void reservar(size_t capacidad);
  void agregar(const float* muestras, size_t n);
  // The oldest sample; the queue must not be empty.
  float sacar();
  // Drops the `n` oldest samples (all of them when there are fewer).
  void descartar(size_t n);
  void vaciar() { inicio_ = largo_ = 0; }
  // Calls f(sample) for every sample, oldest first.
  template <class F>
  void recorrer(F f) const {
    size_t cap = datos_.size();
    for (size_t i = 0, j = inicio_; i < largo_; ++i, j = (j + 1 == cap ? 0 : j + 1)) f(datos_[j]);
  }

 private:
  std::vector<float> datos_;
  size_t inicio_ = 0;
  size_t largo_ = 0;
};

struct BufferAudio {
  Cerrojo m{OrdenCerrojo::BufferFuente};
  ColaMuestras cola ORQUIL_GUARDADO_POR(m);
  // The producer will add nothing more (a relay whose stream ended), so what is left plays out
  // without waiting for a pre-fill.
  bool fin ORQUIL_GUARDADO_POR(m) = false;
};

// Appends a block under one lock; past `maximo` samples the oldest whole frames go, so that
// `maximo` samples plus less than one frame remain.
void agregar_acotado(BufferAudio& b, const float* muestras, size_t n, int canales, size_t maximo);

// What a relay source keeps at most: 20 s (rate x channels x 20 samples).
size_t maximo_muestras_relevo(int canales, int frecuencia);

// A relay source's producer: keeps at most maximo_muestras_relevo, the oldest going first.
void guardar_muestras(BufferAudio& b, const float* muestras, size_t n, int canales, int frecuencia);

// The largest magnitude among the buffered samples (NaN never counts), and the buffer emptied:
// what the level meter and the relay test read. `contadas` receives how many samples there were.
float sacar_pico(BufferAudio& b, size_t* contadas = nullptr);

}  // namespace orquil

#pragma once
// What a mixer slot plays: interleaved stereo 32-bit float frames at the engine rate.
#include <cstddef>

#include "core/resultado.hpp"

namespace orquil {

class FuenteAudio {
 public:
  virtual ~FuenteAudio() = default;

  // Writes up to `frames` stereo frames into `destino` and answers how many it wrote. `fin` is set
  // when the source has ended for good (the frames written are its last); fewer frames without
  // `fin` means nothing is ready yet (the mixer plays silence for the rest and asks again later).
  // Runs on the output's callback thread under the mix lock: it must not allocate, block on a
  // device or wait on the disk.
  virtual size_t leer(float* destino, size_t frames, bool& fin) = 0;

  // Moves to an absolute position of the file, in seconds. Never called on the callback thread.
  virtual Resultado<void> buscar(double segundos) {
    (void)segundos;
    return fallo("esta fuente no permite saltar");
  }
};

}  // namespace orquil

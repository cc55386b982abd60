#pragma once
// The silence count of a song, kept as the output takes its samples: consecutive quiet samples
// (magnitude below 200 on the 16-bit scale), published every 1024 into the silence meter. It runs
// on the output's callback, where the song's samples leave for the card, so the alarm hears what
// is on air and not what was decoded ahead of it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/medidor_silencio.hpp"

namespace orquil {

class FuenteVigilada {
 public:
  explicit FuenteVigilada(std::shared_ptr<MedidorSilencio> medidor) : medidor_(std::move(medidor)) {}

  // Interleaved samples on the -1..1 scale, as they go to the output.
  void contar(const float* muestras, size_t n);

 private:
  std::shared_ptr<MedidorSilencio> medidor_;
  uint64_t silencio_ = 0;
  uint32_t contador_ = 0;
};

}  // namespace orquil

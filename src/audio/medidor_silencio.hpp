#pragma once
// Shared between the song being played (writer of the counters), the silence watchdog (reader,
// owner of `avisado`) and the engine thread (which zeroes it on stop). Atomic cells, no lock.
#include <atomic>
#include <cstdint>

namespace orquil {

struct MedidorSilencio {
  std::atomic<uint64_t> muestras_silencio{0};
  std::atomic<uint64_t> muestras_por_segundo{0};
  std::atomic<bool> avisado{false};
};

}  // namespace orquil

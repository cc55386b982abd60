#pragma once
// Shared state `estado`: the microphone's settings and its running capture.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace orquil {

struct AjustesMicrofono {
  std::atomic<float> ganancia{1.0f};
  std::atomic<float> graves{0.0f};
  std::atomic<float> medios{0.0f};
  std::atomic<float> brillo{0.0f};
  std::atomic<uint64_t> cambios{0};
  std::atomic<float> nivel{0.0f};
};

struct EstadoMicrofono {
  std::shared_ptr<AjustesMicrofono> ajustes = std::make_shared<AjustesMicrofono>();
  std::mutex m;
  // Stops the running capture; empty when the microphone is off.
  std::function<void()> parada;
};

}  // namespace orquil

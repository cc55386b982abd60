#pragma once
// Stand-ins for the engine's tests: sources with known samples and a clock the test moves.
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <cstdint>
#include <algorithm>
#include <string>
#include <vector>

#include "audio/estado_motor.hpp"

namespace orquil::prueba {

// Frame i is (izq(i), der(i)); ends after `frames` frames (none = never). Counts what was read.
class FuenteFalsa : public FuenteAudio {
 public:
  using Muestra = std::function<float(size_t frame, int canal)>;
  explicit FuenteFalsa(Muestra m, size_t frames = SIZE_MAX) : m_(std::move(m)), total_(frames) {}

  static std::shared_ptr<FuenteFalsa> continua(float izq, float der, size_t frames = SIZE_MAX) {
    return std::make_shared<FuenteFalsa>([=](size_t, int c) { return c == 0 ? izq : der; }, frames);
  }
  // Sample value = its own index in the stream (left 2i, right 2i+1), scaled down.
  static std::shared_ptr<FuenteFalsa> contador(size_t frames = SIZE_MAX) {
    return std::make_shared<FuenteFalsa>([](size_t i, int c) { return float(2 * i + c) * 1e-7f; }, frames);
  }

  size_t leer(float* destino, size_t frames, bool& fin) override {
    size_t n = std::min(frames, total_ - leidos);
    if (retener) n = std::min(n, *retener);
    for (size_t i = 0; i < n; ++i) {
      destino[2 * i] = m_(leidos + i, 0);
      destino[2 * i + 1] = m_(leidos + i, 1);
    }
    leidos += n;
    fin = leidos == total_;
    return n;
  }

  size_t leidos = 0;
  std::optional<size_t> retener;  // at most this many frames per read (a late source)

 private:
  Muestra m_;
  size_t total_;
};

struct RelojPrueba {
  std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(1'000'000);
  RelojMs reloj() const {
    return [m = ms] { return m->load(); };
  }
  void avanzar(int64_t d) { ms->fetch_add(d); }
};

}  // namespace orquil::prueba

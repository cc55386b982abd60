#pragma once
// A monotonic clock that only moves when the code under test sleeps, and an engine "mixer" that
// fills every registered tap in step with it, so a sender runs minutes of stream in milliseconds.
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "audio/estado_motor.hpp"
#include "streaming/envio_streaming.hpp"

namespace orquil::prueba {

struct RelojFalso {
  double t = 1000.0;
  // Fraction of real time the fake mixer produces (1 = the engine runs, 0 = nothing arrives).
  double alimentacion = 0;
  std::shared_ptr<EstadoMotor> motor;
  TomaStreaming* toma = nullptr;  // fed directly when no engine state is used
  std::function<void(double)> al_dormir;
  double deuda_ = 0;

  void alimentar(double s) {
    deuda_ += s * alimentacion * 44100;
    auto frames = static_cast<size_t>(std::floor(deuda_));
    deuda_ -= double(frames);
    if (frames == 0) return;
    std::vector<int16_t> bloque(frames * 2, 1000);
    if (toma) toma->agregar(bloque.data(), bloque.size());
    if (motor) {
      std::lock_guard lk(motor->m_tomas);
      for (auto& [id, tm] : motor->tomas) tm->agregar(bloque.data(), bloque.size());
    }
  }
  RelojEnvio reloj() {
    return RelojEnvio{[this] { return t; }, [this](double s) {
                        t += s;
                        alimentar(s);
                        if (al_dormir) al_dormir(s);
                      }};
  }
};

}  // namespace orquil::prueba

#pragma once
// Shared state `estado`: the microphone's settings and its running capture.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/reglas_hilos.hpp"

namespace orquil {

// Written by the commands, read by the microphone source on the audio callback: single cells, no
// lock. `cambios` is raised after the values are stored, and the source recomputes its filters
// when it sees a new count.
struct AjustesMicrofono {
  std::atomic<float> ganancia{1.0f};  // 0..4, after the equaliser
  std::atomic<float> graves{0.0f};    // dB, -12..12
  std::atomic<float> medios{0.0f};
  std::atomic<float> brillo{0.0f};
  std::atomic<uint32_t> cambios{0};
  std::atomic<float> nivel{0.0f};  // last published peak of the processed signal
};

class Emisor;

// What the station's microphone is doing, as the page is told (`orquil://microfono`) and reads
// (`estado_microfono`): on as the operator left it, live or not, and why not.
struct SituacionMicrofono {
  Cerrojo m{OrdenCerrojo::SituacionMicrofono};
  bool encendido ORQUIL_GUARDADO_POR(m) = false;  // the operator has it on: it is kept live, or brought back
  bool vivo ORQUIL_GUARDADO_POR(m) = false;       // its own capture is in the mix now
  std::string motivo ORQUIL_GUARDADO_POR(m);      // why it is on but not live
  uint64_t dueno ORQUIL_GUARDADO_POR(m) = 0;      // the switch-on whose thread may change the above; 0: none
  std::shared_ptr<Emisor> emisor ORQUIL_GUARDADO_POR(m);
};

struct EstadoMicrofono {
  std::shared_ptr<AjustesMicrofono> ajustes = std::make_shared<AjustesMicrofono>();
  std::shared_ptr<SituacionMicrofono> situacion = std::make_shared<SituacionMicrofono>();
  // One start at a time, as the operator pressed them; never held by the switch-off.
  Cerrojo arranque{OrdenCerrojo::ArranqueEntrada};
  Cerrojo m{OrdenCerrojo::RegistroEntrada};
  // Stops the running capture; empty when the microphone is off.
  std::function<void()> parada ORQUIL_GUARDADO_POR(m);
  // Raised by every switch-on and switch-off: a start that finds it moved while it waited for
  // the card was overtaken and tears itself down.
  uint64_t pedidos ORQUIL_GUARDADO_POR(m) = 0;
};

}  // namespace orquil

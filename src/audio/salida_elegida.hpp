#pragma once
// The output card the operator chose (by exact name; none = the system's default) and whether it
// changed since the engine last played a song. Read by the engine thread whenever it opens the
// output, and by the relay start.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace orquil {

struct SalidaElegida {
  std::optional<std::string> leer() {
    std::lock_guard lk(m);
    return nombre;
  }
  void elegir(std::optional<std::string> n) {
    {
      std::lock_guard lk(m);
      nombre = std::move(n);
    }
    cambiada.store(true);
  }

  std::mutex m;
  std::optional<std::string> nombre;  // salida_elegida
  std::atomic<bool> cambiada{false};  // salida_cambiada
};

}  // namespace orquil

#pragma once
// The output card the operator chose (by its unique name, or a friendly name no other card bears;
// none = the system's default), whether it changed since the engine last played a song, and the
// card the engine's output is open on. Read by the engine thread whenever it opens the output, by
// the relay start and by the pre-listen, which never plays on the card on air.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/capa_audio.hpp"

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

  // The unique name of the card the engine's output is open on; none while no output is open.
  std::optional<std::string> abierta() {
    std::lock_guard lk(m);
    return id_abierta;
  }
  void fijar_abierta(std::optional<std::string> id) {
    std::lock_guard lk(m);
    id_abierta = std::move(id);
  }

  std::mutex m;
  std::optional<std::string> nombre;  // salida_elegida
  std::atomic<bool> cambiada{false};  // salida_cambiada
  std::optional<std::string> id_abierta;
};

// The unique names of the cards on air: the one the engine's output is open on, and the one it
// opens next (the chosen card when it is there, else the default). Empty when there is no output.
inline std::vector<std::string> tarjetas_del_aire(const std::vector<DispositivoAudio>& salidas,
                                                  const std::optional<DispositivoAudio>& predeterminada,
                                                  SalidaElegida* aire) {
  std::vector<std::string> v;
  std::optional<std::string> siguiente = predeterminada ? std::optional(predeterminada->id) : std::nullopt;
  if (aire) {
    if (auto id = aire->abierta()) v.push_back(*id);
    if (auto nombre = aire->leer())
      if (auto d = buscar_dispositivo(salidas, *nombre)) siguiente = d->id;
  }
  if (siguiente) v.push_back(*siguiente);
  return v;
}

}  // namespace orquil

#pragma once
// Messages to the engine thread. Levels outside their range are clamped where they are applied.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/canal.hpp"

namespace orquil {

namespace cmd {
struct Reproducir { std::string ruta; float ganancia = 1.0f; float inicio = 0; };  // inicio in s, 0 = start
struct Pausar {};
struct Reanudar {};
struct Detener {};
struct Volumen { float nivel = 1.0f; };
struct Cruzar { std::string ruta; float duracion = 0; float ganancia = 1.0f; float inicio = 0; };
struct Saltar { float segundos = 0; };
struct BajarMusica { float nivel = 1.0f; };
struct VolumenTransmision { float nivel = 1.0f; };
struct DispararCartucho { std::string ruta; uint64_t id = 0; float ganancia = 1.0f; float nivel_musica = 1.0f; };
struct DetenerCartucho { std::optional<uint64_t> id; };
}  // namespace cmd

using ComandoMotor =
    std::variant<cmd::Reproducir, cmd::Pausar, cmd::Reanudar, cmd::Detener, cmd::Volumen, cmd::Cruzar,
                 cmd::Saltar, cmd::BajarMusica, cmd::VolumenTransmision, cmd::DispararCartucho,
                 cmd::DetenerCartucho>;

// Shared state `canal`: the sending end of the engine's channel.
struct CanalMotor {
  EnviadorCanal<ComandoMotor> tx;
};

}  // namespace orquil

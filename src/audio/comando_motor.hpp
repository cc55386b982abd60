#pragma once
// Messages to the engine thread. Levels outside their range are clamped where they are applied.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "audio/pletinas.hpp"
#include "core/canal.hpp"

namespace orquil {

// What a play command says of the play beyond its file: the row it airs, its record (written down
// when it starts sounding; none: nothing is written) and the mix point the page will move on at.
// The page keeps the station's time: its clock's lead over the program's when it sent the
// command, and its local offset, place the start on the page's timeline and its day.
struct Emision {
  std::optional<int64_t> fila_id;
  std::optional<DatosEmision> datos;
  std::optional<double> salida;
  int64_t adelanto_reloj_ms = 0;
  std::optional<int64_t> desfase_min;
};

namespace cmd {
struct Reproducir { std::string ruta; float ganancia = 1.0f; float inicio = 0; Emision emision = {}; };  // inicio in s, 0 = start
struct Pausar {};
struct Reanudar {};
struct Detener {};
struct Volumen { float nivel = 1.0f; };
struct Cruzar { std::string ruta; float duracion = 0; float ganancia = 1.0f; float inicio = 0; Emision emision = {}; };
struct Saltar { float segundos = 0; };
struct BajarMusica { float nivel = 1.0f; };
struct VolumenTransmision { float nivel = 1.0f; };
struct DispararCartucho { std::string ruta; uint64_t id = 0; float ganancia = 1.0f; float nivel_musica = 1.0f; Emision emision = {}; };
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

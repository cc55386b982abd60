#pragma once
// Fixed-time events: a library song or a manual slot that airs at an exact second, on chosen
// weekdays or on one date, waiting for what sounds or cutting it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct Evento {
  std::optional<int64_t> id;
  std::string nombre;
  int64_t hora_seg = 0;               // seconds after midnight
  std::vector<int64_t> dias;          // weekdays it recurs on; not consulted when `fecha` is set
  std::optional<std::string> fecha;   // YYYY-MM-DD of a one-off event, zero-padded when stored
  std::string tipo = "cancion";       // "cancion" or "manual"
  std::optional<int64_t> cancion_id;
  int64_t duracion_seg = 0;
  std::string modo = "esperar";       // "esperar" or "corte"
  bool activo = true;
};

void from_json(const json& j, Evento& e);
json evento_a_json(const Evento& e);

// Every event by time of day, then name (case-insensitive). Rows whose values are not of the
// field's type are left out; a stored day list that is not an array of integers reads as empty.
Resultado<std::vector<Evento>> leer_eventos(Bd& bd);

void registrar_comandos_eventos(TablaComandos& t);

}  // namespace orquil

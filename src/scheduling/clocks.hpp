#pragma once
// Hour clocks: the template of one broadcast hour, an ordered list of elements with a target
// length and an optional fill category.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct ElementoClock {
  std::string tipo;  // "categoria", "cancion", "manual" or "corte"
  std::optional<int64_t> categoria_id;
  std::optional<int64_t> cancion_id;
  std::string titulo;
  int64_t duracion_seg = 0;
  std::optional<int64_t> corte_id;
};

struct Clock {
  std::optional<int64_t> id;
  std::string nombre;
  std::string color;
  int64_t objetivo_min = 60;
  std::optional<int64_t> relleno_categoria_id;
  std::vector<ElementoClock> elementos;
};

// Decoding from a command argument (by name or positional array; unknown keys ignored).
void from_json(const json& j, ElementoClock& e);
void from_json(const json& j, Clock& c);

json clock_a_json(const Clock& c);
json clocks_a_json(const std::vector<Clock>& clocks);

// Every clock by name (case-insensitive), each with its elements in running order. Rows whose
// values are not of the field's type are left out; a failing statement is the error.
Resultado<std::vector<Clock>> leer_clocks(Bd& bd);

void registrar_comandos_clocks(TablaComandos& t);

}  // namespace orquil

#pragma once
// Programmes: named shows on chosen weekdays over a range of hours, optionally with their own clock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct Programa {
  std::optional<int64_t> id;
  std::string nombre;
  std::string color;
  std::vector<int64_t> dias;  // 0 = Sunday .. 6 = Saturday
  int64_t desde_hora = 0;     // first hour covered
  int64_t hasta_hora = 1;     // the hour it ends, not covered
  std::optional<int64_t> clock_id;
  bool activo = true;
};

void from_json(const json& j, Programa& p);
json programa_a_json(const Programa& p);

// Every programme by first hour, then name (case-insensitive). Rows whose values are not of the
// field's type are left out; a stored day list that is not an array of integers reads as empty.
Resultado<std::vector<Programa>> leer_programas(Bd& bd);

// The hours of its weekday a programme holds: desde..hasta-1; one that ends past midnight
// (desde > hasta) holds desde..23 and 0..hasta-1 of the same weekday; equal hours, the whole day.
std::vector<int> horas_cubiertas(const Programa& p);

void registrar_comandos_programas(TablaComandos& t);

}  // namespace orquil

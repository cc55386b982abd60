#pragma once
// Weekday lists (0 = Sunday .. 6 = Saturday) of programmes and events: as the page sends them, as
// they are kept, and as they are stored (compact JSON text such as [1,2,3,4,5]).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/lector_fila.hpp"

namespace orquil {

// The list of a record argument: a JSON array whose every entry is an integer (7.5, "3" or true
// are refused, with the reader's reason as std::invalid_argument).
std::vector<int64_t> decodificar_dias(const json& valor, std::string_view campo);

// Only the weekdays 0..6, ascending, each once.
std::vector<int64_t> normalizar_dias(std::vector<int64_t> dias);

std::string dias_a_texto(const std::vector<int64_t>& dias);
// A stored text that is not a JSON array of integers reads as no day at all.
std::vector<int64_t> dias_de_texto(std::string_view texto);

json dias_a_json(const std::vector<int64_t>& dias);

// The weekdays as a field of a record description (core/campos_registro.hpp).
struct FormaDias {
  static std::vector<int64_t> de_columna(LectorFila& f, int c) { return dias_de_texto(f.texto(c)); }
  static std::string a_columna(const std::vector<int64_t>& dias) { return dias_a_texto(dias); }
  static json a_json(const std::vector<int64_t>& dias) { return dias_a_json(dias); }
  static std::vector<int64_t> de_json(const json& v, std::string_view clave) { return decodificar_dias(v, clave); }
};

}  // namespace orquil

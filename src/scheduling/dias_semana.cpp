/*
 * Converts weekday lists between JSON, stored text and vectors. Input from the page is refused
 * with an exception when malformed, while malformed stored text gives an empty list.
 */
#include "scheduling/dias_semana.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/registro_json.hpp"

namespace orquil {

std::vector<int64_t> decodificar_dias(const json& valor, std::string_view campo) {
  if (!valor.is_array())
    throw std::invalid_argument(
        fmt::format("invalid type: {} for field `{}`, expected a sequence", valor.type_name(), campo));
  std::vector<int64_t> dias;
  dias.reserve(valor.size());
  for (const auto& d : valor) dias.push_back(CamposRegistro::convertir<int64_t>(d, campo));
  return dias;
}

std::vector<int64_t> normalizar_dias(std::vector<int64_t> dias) {
  // The list 6, 1, 9, 1 becomes 1, 6. Sorting must come before unique, which only removes equal
  // neighbours.
  std::erase_if(dias, [](int64_t d) { return d < 0 || d > 6; });
  std::sort(dias.begin(), dias.end());
  dias.erase(std::unique(dias.begin(), dias.end()), dias.end());
  return dias;
}

std::string dias_a_texto(const std::vector<int64_t>& dias) { return a_texto(dias_a_json(dias)); }

std::vector<int64_t> dias_de_texto(std::string_view texto) {
  auto doc = parsear_json(texto);
  if (!doc || !doc->is_array()) return {};
  std::vector<int64_t> dias;
  for (const auto& d : *doc) {
    // One bad entry discards the whole list: [1,2.5] gives no days, not just the 1.
    if (!d.is_number_integer()) return {};
    dias.push_back(d.get<int64_t>());
  }
  return dias;
}

json dias_a_json(const std::vector<int64_t>& dias) {
  json j = json::array();
  for (auto d : dias) j.push_back(d);
  return j;
}

}  // namespace orquil

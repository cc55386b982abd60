#pragma once
// One JSON type for the whole program: answers keep the declared member order of their records.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/resultado.hpp"

namespace orquil {

using json = nlohmann::ordered_json;

// Parses one complete JSON value (white space around it allowed, nothing else after it).
// Objects with a repeated key are refused: a record sent twice with different values is ambiguous.
Resultado<json> parsear_json_estricto(std::string_view texto);

// Same, but repeated keys are allowed (the last one wins), as the JSON reader does by default.
// The error text is the reader's own description (message with line and column).
Resultado<json> parsear_json(std::string_view texto);

// Compact serialisation; invalid UTF-8 in texts is replaced rather than thrown on.
std::string a_texto(const json& valor);

}  // namespace orquil

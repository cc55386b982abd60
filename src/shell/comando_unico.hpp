#pragma once
#include <string>

namespace orquil {

// `orquil --comando NOMBRE ['{json}' | -]`: prints the JSON answer (exit 0) or the error text on
// standard error (exit 1). With `-` the arguments are read from standard input.
int ejecutar_modo_comando(const std::string& nombre, const std::string& args_json);

}  // namespace orquil

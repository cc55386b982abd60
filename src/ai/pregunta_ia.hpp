#pragma once
// The one-prompt request every AI feature besides the chat uses: one user message, no system text,
// no tools.
#include <cstdint>
#include <string>

#include "core/resultado.hpp"

namespace orquil {

class Contexto;

// The model's text untrimmed; a blank answer is "La respuesta de la IA no traía texto.".
Resultado<std::string> preguntar_a_la_ia(const Contexto& ctx, const std::string& prompt, const std::string& origen,
                                         uint32_t max_tokens);

}  // namespace orquil

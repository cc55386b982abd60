#pragma once
#include <functional>
#include <string_view>

#include "core/comandos.hpp"
#include "core/contexto.hpp"

namespace orquil {

using Responder = std::function<void(Resultado<json>)>;

// Finds the command and runs it on the thread its kind asks for; the responder is called exactly
// once. Answers false (and never calls the responder) when the name is not in the table.
bool despachar_comando(Contexto& ctx, std::string_view nombre, Carga carga, Responder responder);

// Dispatches and waits for the answer; an unknown name answers "Command {} not found".
Resultado<json> ejecutar_comando(Contexto& ctx, std::string_view nombre, Carga carga);

}  // namespace orquil

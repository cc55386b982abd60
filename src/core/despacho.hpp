#pragma once
#include <functional>
#include <string_view>

#include "core/comandos.hpp"
#include "core/contexto.hpp"

namespace orquil {

using Responder = std::function<void(Resultado<Respuesta>)>;

// Finds the command and runs it on the thread its kind asks for; the responder is called exactly
// once. Answers false (and never calls the responder) when the name is not in the table.
bool despachar_comando(Contexto& ctx, std::string_view nombre, Carga carga, Responder responder);

// The arguments still to be read from a request's body, with the error text to answer when they
// cannot be read.
using LeerCarga = std::function<Resultado<Carga>()>;

// Same, with the arguments read on the command's own lane: a long body (a fill choice naming every
// song) is parsed where nothing but that lane's own work can hold it.
bool despachar_comando(Contexto& ctx, std::string_view nombre, LeerCarga leer, Responder responder);

// Dispatches and waits for the answer, as the transports send it on (one written in pieces comes
// back whole, or as its writer's error); an unknown name answers "Command {} not found".
Resultado<Respuesta> ejecutar_comando_respuesta(Contexto& ctx, std::string_view nombre, Carga carga);

// Same, with the answer as a value (an answer written as text is read back).
Resultado<json> ejecutar_comando(Contexto& ctx, std::string_view nombre, Carga carga);

}  // namespace orquil

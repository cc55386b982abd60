#pragma once
// The assistant's chat turn: the page owns the conversation and runs the tools; the back end only
// builds the system text, trims the history and asks the model once.
#include <optional>
#include <string>
#include <vector>

#include "ai/motor_ia.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"

namespace orquil {

void to_json(json& j, const RespuestaIA& r);

std::string armar_sistema_chat(const std::string& preambulo, const std::string& contexto);

// The last 40 messages, then the leading ones that are not "user" dropped; nullopt when nothing is
// left to ask.
std::optional<std::vector<MensajeIA>> recortar_historial_chat(const std::vector<MensajeIA>& mensajes);

void registrar_comandos_chat_ia(TablaComandos& t);

}  // namespace orquil

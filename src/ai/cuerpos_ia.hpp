#pragma once
// The two API styles of the AI providers: the Anthropic Messages style and the OpenAI Chat
// Completions style. Request bodies are built from the provider-neutral conversation, replies
// read back into it. The readers never fail: what is missing reads as empty or 0.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/registros_ia.hpp"
#include "core/json.hpp"

namespace orquil {

// A copy of the value when it is an object, else {}.
json objeto_json_o_vacio(const json& valor);

json armar_cuerpo_anthropic(const std::string& modelo, const std::string& sistema,
                            const std::vector<MensajeIA>& mensajes, const std::vector<HerramientaIA>& herramientas,
                            uint32_t max_tokens);

json armar_cuerpo_openai(std::string_view proveedor, const std::string& modelo, const std::string& sistema,
                         const std::vector<MensajeIA>& mensajes, const std::vector<HerramientaIA>& herramientas,
                         uint32_t max_tokens);

struct LecturaIA {
  std::string texto;
  std::vector<LlamadaIA> llamadas;
  int64_t tokens_entrada = 0;
  int64_t tokens_salida = 0;
};

LecturaIA leer_respuesta_anthropic(const json& respuesta);
// `ahora_ms` names calls that came without an id ("llamada_{ahora}_{índice}").
LecturaIA leer_respuesta_openai(const json& respuesta, int64_t ahora_ms);

// The readable message of an error reply's body: error.message, error (a text), the first
// element's error.message, or else the body itself cut to 300 characters.
std::string leer_error_proveedor(std::string_view cuerpo);

}  // namespace orquil

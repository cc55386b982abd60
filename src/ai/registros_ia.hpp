#pragma once
// The conversation as the page and the request engine exchange it: messages, the tool calls the
// model asks for, and the tools offered to it.
#include <string>
#include <vector>

#include "core/json.hpp"

namespace orquil {

struct LlamadaIA {
  std::string id;      // unique within the turn; the matching result names it in resultadoDe
  std::string nombre;  // the tool's name
  json argumentos;     // as the model gave them (normally an object)
};

struct MensajeIA {
  std::string rol;  // "user", "assistant" or "tool"; anything else counts as "user"
  std::string texto;
  std::vector<LlamadaIA> llamadas;  // on an "assistant" message
  std::string resultado_de;         // on a "tool" message: the id of the call it answers
};

struct HerramientaIA {
  std::string nombre;
  std::string descripcion;
  json parametros;  // JSON Schema of the arguments, passed on unchanged
};

// Every key of a call and of a tool is required; every key of a message may be missing.
void from_json(const json& j, LlamadaIA& v);
void to_json(json& j, const LlamadaIA& v);
void from_json(const json& j, MensajeIA& v);
void to_json(json& j, const MensajeIA& v);
void from_json(const json& j, HerramientaIA& v);
void to_json(json& j, const HerramientaIA& v);

}  // namespace orquil

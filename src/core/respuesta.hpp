#pragma once
// What a command answers. Most handlers return a json value. A handler whose answer can be large
// (the song list; final logs, history and reports alike) writes the JSON text itself with
// EscritorJson into a TextoJson and registers with TablaComandos::registrar_texto: no value tree
// is ever built, and the dispatcher, the server, the window and the one-command mode all carry
// that text to the page untouched.
#include <string>
#include <variant>

#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

// One complete JSON value, written exactly as a_texto would write it.
struct TextoJson {
  std::string texto;
};

class Respuesta {
 public:
  Respuesta(json valor) : v_(std::move(valor)) {}
  Respuesta(TextoJson texto) : v_(std::move(texto)) {}

  // Appends the answer's JSON text.
  void escribir(std::string& destino) const;
  std::string texto() const;
  // The text itself: moved out when a handler wrote it, written now for a value.
  std::string tomar_texto() &&;
  // The answer as a value (a written text is read back), for callers inside the program.
  json valor() &&;

 private:
  std::variant<json, TextoJson> v_;
};

// What both page transports send for an answer: {"ok":true,"valor":...} or
// {"ok":false,"error":"..."}.
// A written text becomes the body where it lies (no copy of a long list).
std::string sobre_respuesta(Resultado<Respuesta> r);

}  // namespace orquil

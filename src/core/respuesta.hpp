#pragma once
// What a command answers. Most handlers return a json value. A handler whose answer can be large
// (the song list; final logs, history and reports alike) writes the JSON text itself with
// EscritorJson into a TextoJson and registers with TablaComandos::registrar_texto: no value tree
// is ever built, and the dispatcher, the server, the window and the one-command mode all carry
// that text to the page untouched. The longest (the whole library) is a FuenteJson instead: its
// text is written piece by piece while the rows are read, and the server sends each piece as it
// comes, so no copy of the whole list is ever held.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "core/json.hpp"
#include "core/memoria.hpp"
#include "core/resultado.hpp"

namespace orquil {

// One complete JSON value, written exactly as a_texto would write it.
struct TextoJson {
  std::string texto;
};

// Takes a piece of an answer's text, sends it and empties `pieza`; false once the reader has gone.
// A taker that keeps the whole text leaves it in place and answers true.
using Entregar = std::function<bool(std::string& pieza)>;

// How much of a long answer's text is handed on at a time when it is sent as it is written: large
// enough that the sends are few, small enough that the server's memory stays the same whatever the
// size of the answer.
inline constexpr size_t kPiezaRespuesta = 256u << 10;

// Hands a text being written to its taker a piece at a time (never, when there is none: the text
// is then kept whole). Call si_toca() after each part written.
class EntregaEnPiezas {
 public:
  EntregaEnPiezas(std::string& t, const Entregar* entregar, size_t pieza = kPiezaRespuesta)
      : t_(t), entregar_(entregar), pieza_(pieza), umbral_(t.size() + pieza) {
    if (entregar_) reservar();
  }
  bool en_piezas() const { return entregar_ != nullptr; }
  // False once the reader has gone.
  bool si_toca() {
    if (!entregar_ || t_.size() < umbral_) return true;
    if (!(*entregar_)(t_)) return false;
    reservar();
    umbral_ = t_.size() + pieza_;
    return true;
  }

 private:
  // The taker gives back an emptied buffer. Room for one more piece, so it is not copied while it
  // grows, and never less than a block of its own: the buffers of a long answer go back to the
  // system with it, from whichever thread wrote them, and stay in no thread's pool (core/memoria.hpp).
  void reservar() { t_.reserve(std::max(t_.size() + 2 * pieza_, kBloqueDelSistema)); }

  std::string& t_;
  const Entregar* entregar_;
  size_t pieza_;
  size_t umbral_;
};

// One complete JSON value written in pieces: `escribir` appends the text to `destino` and hands
// it to `entregar` whenever it holds a piece worth sending, and stops when entregar answers false.
// Every run writes the whole value afresh.
struct FuenteJson {
  std::function<Resultado<void>(std::string& destino, const Entregar& entregar)> escribir;
};

class Respuesta {
 public:
  Respuesta(json valor) : v_(std::move(valor)) {}
  Respuesta(TextoJson texto) : v_(std::move(texto)) {}
  Respuesta(FuenteJson fuente) : v_(std::move(fuente)) {}

  // Appends the answer's JSON text. A FuenteJson that fails throws its error as a runtime_error;
  // completar() gives it as a Resultado instead.
  void escribir(std::string& destino) const;
  std::string texto() const;
  // The text itself: moved out when a handler wrote it, written now for a value.
  std::string tomar_texto() &&;
  // The answer as a value (a written text is read back), for callers inside the program.
  json valor() &&;
  // Whether the text is written in pieces as it is sent.
  bool en_piezas() const { return std::holds_alternative<FuenteJson>(v_); }
  // Appends the text to `destino`, handing it to `entregar` piece by piece when the answer is
  // written that way (any other goes in whole). Fails when the writer fails or the reader leaves.
  Resultado<void> escribir_en_piezas(std::string& destino, const Entregar& entregar) const;

 private:
  std::variant<json, TextoJson, FuenteJson> v_;
};

// An answer written in pieces made whole (its error, when writing it fails); others unchanged.
Resultado<Respuesta> completar(Resultado<Respuesta> r);

// What both page transports send for an answer: {"ok":true,"valor":...} or
// {"ok":false,"error":"..."}.
// A written text becomes the body where it lies (no copy of a long list).
std::string sobre_respuesta(Resultado<Respuesta> r);
// The same envelope around a successful answer, appended to `destino` and handed to `entregar`
// piece by piece as the answer is written (see Respuesta::escribir_en_piezas).
Resultado<void> sobre_en_piezas(const Respuesta& r, std::string& destino, const Entregar& entregar);

}  // namespace orquil

#pragma once
// One JSON type for the whole program: answers keep the declared member order of their records.
#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/resultado.hpp"

namespace orquil {

using json = nlohmann::ordered_json;

// The deepest nesting of lists and objects a document may have. Copying, comparing or freeing a
// tree recurses once per level, so a document tens of thousands of levels deep would overflow the
// stack on the first such walk; every reader below refuses a deeper one before building anything.
inline constexpr int kProfundidadMaximaJson = 512;

// The refusal of a document nested deeper than kProfundidadMaximaJson, or nothing when it is not.
// Looks at the text only (strings skipped), so it is safe on any input, valid JSON or not.
std::optional<std::string> exceso_de_anidacion(std::string_view texto);

// Parses one complete JSON value (white space around it allowed, nothing else after it).
// Objects with a repeated key are refused: a record sent twice with different values is ambiguous.
Resultado<json> parsear_json_estricto(std::string_view texto);

// Same, but repeated keys are allowed (the last one wins), as the JSON reader does by default.
// The error text is the reader's own description (message with line and column).
Resultado<json> parsear_json(std::string_view texto);

// Compact serialisation; invalid UTF-8 in texts is replaced rather than thrown on.
std::string a_texto(const json& valor);

// Writes JSON text straight into a string, for answers too large to build as a value first (see
// core/respuesta.hpp). The text is byte for byte what a_texto writes for the same value: the same
// string escaping (invalid UTF-8 replaced), the same numbers (a non-finite one is null), members in
// the order they are written.
//
//   EscritorJson e(texto);
//   e.abrir_lista();
//   for (const auto& f : filas) {
//     e.abrir_objeto();
//     e.campo("id", f.id);
//     e.campo("nota", f.nota);  // std::optional: null when empty
//     e.cerrar_objeto();
//   }
//   e.cerrar_lista();
class EscritorJson {
 public:
  explicit EscritorJson(std::string& destino) : d_(destino) {}

  void abrir_lista() { abrir('['); }
  void cerrar_lista() { cerrar(']'); }
  void abrir_objeto() { abrir('{'); }
  void cerrar_objeto() { cerrar('}'); }
  // The next member's key; its value follows with any of the writers below.
  void clave(std::string_view k);

  void texto(std::string_view v);
  void entero(int64_t v);
  void real(double v);
  void booleano(bool v);
  void nulo();
  // A small value that already exists as a tree.
  void valor(const json& v);
  // A complete value already written as text.
  void escrito(std::string_view texto_json);

  template <class T>
  void escribir(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      booleano(v);
    } else if constexpr (std::is_integral_v<T>) {
      entero(static_cast<int64_t>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
      real(static_cast<double>(v));
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
      nulo();
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      texto(v);
    } else if constexpr (std::is_same_v<T, json>) {
      valor(v);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      lista(v, [](EscritorJson& w, const std::string& t) { w.texto(t); });
    } else {
      if (v) escribir(*v); else nulo();  // std::optional
    }
  }
  // A list whose every element `escribir_uno(*this, elemento)` writes.
  template <class Lista, class F>
  void lista(const Lista& elementos, F escribir_uno) {
    abrir_lista();
    for (const auto& e : elementos) escribir_uno(*this, e);
    cerrar_lista();
  }
  template <class T>
  void campo(std::string_view k, const T& v) {
    clave(k);
    escribir(v);
  }

 private:
  void abrir(char c);
  void cerrar(char c);
  // The comma before an element or a member that is not its container's first.
  void separar();
  // Whether the next value needs a comma before it (and notes that the container has one more).
  bool lleva_coma();
  std::string& d_;
  std::vector<bool> con_elementos_;
  bool tras_clave_ = false;
};
// An optional member of an answer: records write every member, an absent value as null.
template <class T>
json valor_o_nulo(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace orquil

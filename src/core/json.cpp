#include "core/json.hpp"

#include <set>
#include <vector>

namespace orquil {
namespace {

// Builds the document like the library's own DOM parser, but remembers the keys of every open
// object so a duplicate can be refused at the point it appears.
class SaxEstricto {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit SaxEstricto(json& raiz) : raiz_(raiz) {}

  bool null() { return poner(nullptr); }
  bool boolean(bool v) { return poner(v); }
  bool number_integer(number_integer_t v) { return poner(v); }
  bool number_unsigned(number_unsigned_t v) { return poner(v); }
  bool number_float(number_float_t v, const string_t&) { return poner(v); }
  bool string(string_t& v) { return poner(std::move(v)); }
  bool binary(binary_t& v) { return poner(json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    json* o = poner_contenedor(json::object());
    pila_.push_back(o);
    claves_.emplace_back();
    return true;
  }
  bool key(string_t& k) {
    if (!claves_.back().insert(k).second) {
      error_ = "clave repetida: " + k;
      return false;
    }
    clave_ = k;
    return true;
  }
  bool end_object() {
    pila_.pop_back();
    claves_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    json* a = poner_contenedor(json::array());
    pila_.push_back(a);
    claves_.emplace_back();
    return true;
  }
  bool end_array() {
    pila_.pop_back();
    claves_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  template <class V>
  bool poner(V&& v) {
    poner_contenedor(json(std::forward<V>(v)));
    return true;
  }
  json* poner_contenedor(json v) {
    if (pila_.empty()) {
      raiz_ = std::move(v);
      return &raiz_;
    }
    json& padre = *pila_.back();
    if (padre.is_array()) {
      padre.push_back(std::move(v));
      return &padre.back();
    }
    json& hueco = padre[clave_];
    hueco = std::move(v);
    return &hueco;
  }

  json& raiz_;
  std::vector<json*> pila_;
  std::vector<std::set<std::string>> claves_;
  std::string clave_;
  std::string error_;
};

}  // namespace

Resultado<json> parsear_json_estricto(std::string_view texto) {
  json raiz;
  SaxEstricto sax(raiz);
  bool ok = json::sax_parse(texto.begin(), texto.end(), &sax, json::input_format_t::json, true);
  if (!ok) return fallo(sax.error().empty() ? std::string("JSON inválido") : sax.error());
  return raiz;
}

Resultado<json> parsear_json(std::string_view texto) {
  try {
    return json::parse(texto.begin(), texto.end());
  } catch (const json::exception& e) {
    return fallo(e.what());
  }
}

std::string a_texto(const json& valor) {
  return valor.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace orquil

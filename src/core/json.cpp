#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/rutinas.hpp"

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
      error_ = "clave repetida: " + citar(k);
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
    // The reader's message ends by quoting the token it was reading, which may be the whole rest
    // of the input.
    std::string_view texto = ex.what();
    constexpr std::string_view kLeido = "last read: '";
    size_t p = texto.rfind(kLeido);
    if (p == std::string_view::npos) {
      error_ = citar(texto);
    } else {
      std::string_view leido = texto.substr(p + kLeido.size());
      if (leido.ends_with('\'')) leido.remove_suffix(1);
      error_ = std::string(texto.substr(0, p + kLeido.size())) + citar(leido) + "'";
    }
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

std::optional<std::string> exceso_de_anidacion(std::string_view texto) {
  int profundidad = 0;
  bool en_texto = false;
  for (size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (en_texto) {
      if (c == '\\') ++i;
      else if (c == '"') en_texto = false;
    } else if (c == '"') {
      en_texto = true;
    } else if (c == '[' || c == '{') {
      if (++profundidad > kProfundidadMaximaJson)
        return fmt::format("tiene más de {} niveles de listas u objetos anidados", kProfundidadMaximaJson);
    } else if (c == ']' || c == '}') {
      --profundidad;
    }
  }
  return std::nullopt;
}

Resultado<json> parsear_json_estricto(std::string_view texto) {
  if (auto e = exceso_de_anidacion(texto)) return fallo(*e);
  json raiz;
  SaxEstricto sax(raiz);
  bool ok = json::sax_parse(texto.begin(), texto.end(), &sax, json::input_format_t::json, true);
  if (!ok) return fallo(sax.error().empty() ? std::string("JSON inválido") : sax.error());
  return raiz;
}

Resultado<json> parsear_json(std::string_view texto) {
  if (auto e = exceso_de_anidacion(texto)) return fallo(*e);
  try {
    return json::parse(texto.begin(), texto.end());
  } catch (const json::exception& e) {
    return fallo(e.what());
  }
}

std::string a_texto(const json& valor) {
  return valor.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// a_texto's own writer, kept per thread: building one allocates, and a long list asks for it often.
struct EscritorArbol {
  std::string salida;
  nlohmann::detail::serializer<json> s{nlohmann::detail::output_adapter<char>(salida), ' ',
                                       json::error_handler_t::replace};
};

void anexar_arbol(std::string& d, const json& v) {
  thread_local EscritorArbol w;
  w.salida.clear();
  w.s.dump(v, false, false, 0);
  d += w.salida;
  if (w.salida.capacity() > (1u << 16)) std::string().swap(w.salida);  // one large value is not kept
}

// A text needs the tree writer only for what it changes: control characters, quote and backslash
// (escaped) and bytes that are not well-formed UTF-8 (replaced). Well-formed multi-byte characters
// are written as they are, so names in Spanish take the quick path too. The byte ranges are those
// of well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), which are exactly
// the sequences the tree writer lets through.
// Whether the eight bytes at p are plain ASCII that needs no escape.
bool ascii_limpio(const unsigned char* p) {
  constexpr uint64_t unos = 0x0101010101010101ull, altos = 0x8080808080808080ull;
  uint64_t w;
  std::memcpy(&w, p, 8);
  const uint64_t comilla = w ^ (unos * '"'), barra = w ^ (unos * '\\');
  const uint64_t malos = (w - unos * 0x20) | (comilla - unos) | (barra - unos);
  return ((malos & ~w & altos) | (w & altos)) == 0;
}

bool sin_escapes(std::string_view v) {
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  const auto* fin = p + v.size();
  auto cont = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < fin) {
    while (fin - p >= 8 && ascii_limpio(p)) p += 8;
    if (p == fin) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++p;
      continue;
    }
    const auto queda = fin - p;
    if (c >= 0xC2 && c <= 0xDF) {
      if (queda < 2 || !cont(p[1])) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (queda < 3 || !cont(p[2])) return false;
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
      if (p[1] < lo || p[1] > hi) return false;
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (queda < 4 || !cont(p[2]) || !cont(p[3])) return false;
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
      if (p[1] < lo || p[1] > hi) return false;
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

// A quoted text, with `antes` (a comma or nothing) in front and `despues` (a colon or nothing)
// after it, in as few appends as a short text allows.
void anexar_texto(std::string& d, std::string_view v, std::string_view antes = {}, std::string_view despues = {}) {
  if (!sin_escapes(v)) {
    d.append(antes);
    anexar_arbol(d, json(v));
    d.append(despues);
    return;
  }
  char buf[256];
  const size_t n = antes.size() + v.size() + despues.size() + 2;
  if (n > sizeof buf) {
    d.append(antes).append(1, '"').append(v).append(1, '"').append(despues);
    return;
  }
  char* q = buf;
  q = std::copy(antes.begin(), antes.end(), q);
  *q++ = '"';
  q = std::copy(v.begin(), v.end(), q);
  *q++ = '"';
  q = std::copy(despues.begin(), despues.end(), q);
  d.append(buf, q);
}

}  // namespace

constexpr std::string_view kComa = ",", kNada = "", kDosPuntos = ":";

bool EscritorJson::lleva_coma() {
  if (tras_clave_) {
    tras_clave_ = false;
    return false;
  }
  if (con_elementos_.empty()) return false;
  const bool coma = con_elementos_.back();
  con_elementos_.back() = true;
  return coma;
}

void EscritorJson::separar() {
  if (lleva_coma()) d_.append(",", 1);
}

void EscritorJson::abrir(char c) {
  const char dos[2] = {',', c};
  if (lleva_coma())
    d_.append(dos, 2);
  else
    d_.append(dos + 1, 1);
  con_elementos_.push_back(false);
}

void EscritorJson::cerrar(char c) {
  d_.append(&c, 1);
  con_elementos_.pop_back();
}

void EscritorJson::clave(std::string_view k) {
  anexar_texto(d_, k, lleva_coma() ? kComa : kNada, kDosPuntos);
  tras_clave_ = true;
}

void EscritorJson::texto(std::string_view v) { anexar_texto(d_, v, lleva_coma() ? kComa : kNada); }

void EscritorJson::entero(int64_t v) {
  char buf[24];
  buf[0] = ',';
  char* inicio = lleva_coma() ? buf : buf + 1;
  auto r = std::to_chars(buf + 1, buf + sizeof buf, v);
  d_.append(inicio, r.ptr);
}

void EscritorJson::real(double v) {
  separar();
  if (!std::isfinite(v)) {
    d_ += "null";
    return;
  }
  // The tree writer's own shortest round-trip form ("1.0", "1e-07").
  char buf[64];
  char* fin = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  d_.append(buf, fin);
}

void EscritorJson::booleano(bool v) {
  const std::string_view t = v ? ",true" : ",false";
  d_.append(lleva_coma() ? t : t.substr(1));
}

void EscritorJson::nulo() {
  const std::string_view t = ",null";
  d_.append(lleva_coma() ? t : t.substr(1));
}

void EscritorJson::escrito(std::string_view texto_json) {
  separar();
  d_ += texto_json;
}

void EscritorJson::valor(const json& v) {
  separar();
  anexar_arbol(d_, v);
}

}  // namespace orquil

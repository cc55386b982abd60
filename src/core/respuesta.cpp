#include "core/respuesta.hpp"

namespace orquil {

void Respuesta::escribir(std::string& destino) const {
  if (const auto* t = std::get_if<TextoJson>(&v_)) {
    destino += t->texto;
  } else {
    EscritorJson(destino).valor(std::get<json>(v_));
  }
}

std::string Respuesta::texto() const {
  std::string r;
  escribir(r);
  return r;
}

json Respuesta::valor() && {
  if (auto* t = std::get_if<TextoJson>(&v_)) return json::parse(t->texto);
  return std::move(std::get<json>(v_));
}

size_t Respuesta::tamano_texto() const {
  const auto* t = std::get_if<TextoJson>(&v_);
  return t ? t->texto.size() : 0;
}

std::string sobre_respuesta(const Resultado<Respuesta>& r) {
  if (!r) return a_texto(json{{"ok", false}, {"error", r.error()}});
  std::string s;
  s.reserve(r->tamano_texto() + 32);
  s += R"({"ok":true,"valor":)";
  r->escribir(s);
  s += '}';
  return s;
}

}  // namespace orquil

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

std::string Respuesta::tomar_texto() && {
  if (auto* t = std::get_if<TextoJson>(&v_)) return std::move(t->texto);
  return texto();
}

json Respuesta::valor() && {
  if (auto* t = std::get_if<TextoJson>(&v_)) return json::parse(t->texto);
  return std::move(std::get<json>(v_));
}

std::string sobre_respuesta(Resultado<Respuesta> r) {
  if (!r) return a_texto(json{{"ok", false}, {"error", r.error()}});
  std::string s = std::move(*r).tomar_texto();
  s.insert(0, R"({"ok":true,"valor":)");
  s += '}';
  return s;
}

}  // namespace orquil

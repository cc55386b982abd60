/*
 * Turns a command's answer, held as a JSON value, ready text or a source that writes itself, into
 * plain text or a success or error envelope. Writing appends to the caller's string, and a source
 * also gets the callback that may take pieces along the way. Failures come back as results, except
 * from escribir, which throws them.
 */
#include "core/respuesta.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "core/bd.hpp"

namespace orquil {

namespace {

// Left open on purpose: whoever uses it appends the value and the closing brace, so 7 gives
// {"ok":true,"valor":7}.
constexpr std::string_view kSobre = R"({"ok":true,"valor":)";

// A writer's failure, or whatever escapes it, as one error: the transports answer it like any
// command's failure.
Resultado<void> correr_fuente(const FuenteJson& f, std::string& destino, const Entregar& entregar) {
  try {
    return f.escribir(destino, entregar);
  } catch (const ErrorBd& e) {
    // A database error keeps its own text; other exceptions get the internal error prefix.
    return fallo(e.what());
  } catch (const std::exception& e) {
    return fallo(fmt::format("Error interno: {}", e.what()));
  }
}

}  // namespace

Resultado<void> Respuesta::escribir_en_piezas(std::string& destino, const Entregar& entregar) const {
  if (const auto* f = std::get_if<FuenteJson>(&v_)) return correr_fuente(*f, destino, entregar);
  if (const auto* t = std::get_if<TextoJson>(&v_)) {
    destino += t->texto;
  } else {
    EscritorJson(destino).valor(std::get<json>(v_));
  }
  return {};
}

void Respuesta::escribir(std::string& destino) const {
  // This callback takes nothing out, so the whole text gathers in destino.
  auto r = escribir_en_piezas(destino, [](std::string&) { return true; });
  if (!r) throw std::runtime_error(r.error());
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
  if (auto* j = std::get_if<json>(&v_)) return std::move(*j);
  return json::parse(std::move(*this).tomar_texto());
}

Resultado<Respuesta> completar(Resultado<Respuesta> r) {
  if (!r || !r->en_piezas()) return r;
  // Written to a local text, so a source failing halfway yields only its error, never half an
  // answer.
  TextoJson t;
  auto hecho = r->escribir_en_piezas(t.texto, [](std::string&) { return true; });
  if (!hecho) return fallo(hecho.error());
  return Respuesta(std::move(t));
}

Resultado<void> sobre_en_piezas(const Respuesta& r, std::string& destino, const Entregar& entregar) {
  destino += kSobre;
  auto hecho = r.escribir_en_piezas(destino, entregar);
  // On failure destino keeps the head and whatever was written, unclosed; sobre_respuesta drops
  // that string and answers with an error envelope.
  if (!hecho) return hecho;
  destino += '}';
  return {};
}

std::string sobre_respuesta(Resultado<Respuesta> r) {
  auto error = [](const std::string& texto) { return a_texto(json{{"ok", false}, {"error", texto}}); };
  if (!r) return error(r.error());
  if (r->en_piezas()) {
    // Written after the envelope's head, so the long text is never moved to make room for it.
    std::string s;
    auto hecho = sobre_en_piezas(*r, s, [](std::string&) { return true; });
    return hecho ? s : error(hecho.error());
  }
  std::string s = std::move(*r).tomar_texto();
  s.insert(0, kSobre);
  s += '}';
  return s;
}

}  // namespace orquil

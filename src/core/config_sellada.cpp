/*
 * Seals the secret texts inside a settings document before it is stored and opens them after it is
 * read, leaving the other fields' values alone. Both directions parse the JSON, let
 * por_cada_secreto pick the fields by document key, and serialize the result again. Sealing stops
 * at the first failure and returns no document, while opening turns a secret it cannot recover
 * into an empty text.
 */
#include "core/config_sellada.hpp"

#include "core/json.hpp"
#include "core/sellado.hpp"

namespace orquil {

namespace {

// Calls `f` on every secret text of the document; stops at the first failure.
template <class F>
Resultado<void> por_cada_secreto(std::string_view clave, json& doc, F f) {
  // Skips a missing or non-text field as a success, so f only ever receives strings and may call
  // get_ref on them.
  auto campo = [&](json& objeto, const char* nombre) -> Resultado<void> {
    if (!objeto.is_object()) return {};
    auto it = objeto.find(nombre);
    if (it == objeto.end() || !it->is_string()) return {};
    return f(*it);
  };
  if (clave == "kadu_sesion") return campo(doc, "token");
  // Any other key takes either a list of accounts or a single account object.
  if (doc.is_array()) {
    for (auto& cuenta : doc)
      if (auto r = campo(cuenta, "clave"); !r) return r;
    return {};
  }
  return campo(doc, "clave");
}

bool empieza(std::string_view s, std::string_view prefijo) { return s.substr(0, prefijo.size()) == prefijo; }

}  // namespace

bool documento_con_secretos(std::string_view clave) { return clave == "streaming_config" || clave == "kadu_sesion"; }

Resultado<std::string> sellar_secretos_documento(std::string_view clave, const std::string& valor) {
  auto doc = parsear_json(valor);
  if (!doc) return valor;
  auto r = por_cada_secreto(clave, *doc, [](json& v) -> Resultado<void> {
    const std::string& plano = v.get_ref<const std::string&>();
    // An empty secret stays empty instead of becoming a sealed value.
    if (plano.empty()) return {};
    auto sellado = sellar_texto(plano);
    if (!sellado) return fallo(sellado.error());
    v = *sellado;
    return {};
  });
  if (!r) return fallo(r.error());
  return a_texto(*doc);
}

std::string abrir_secretos_documento(std::string_view clave, const std::string& valor) {
  auto doc = parsear_json(valor);
  if (!doc) return valor;
  (void)por_cada_secreto(clave, *doc, [](json& v) -> Resultado<void> {
    std::string_view guardado = v.get_ref<const std::string&>();
    // guardado views v's own string, which an assignment replaces, so at most one branch may run
    // and none may read it afterwards. Text with none of these prefixes is kept as it is.
    if (empieza(guardado, kPrefijoSellada)) {
      v = abrir_texto_sellado(guardado).value_or("");
    } else if (empieza(guardado, "sodium:")) {
      v = abrir_valor_sellado(guardado).value_or("");
    } else if (empieza(guardado, "dpapi:")) {
      v = "";  // sealed by the Windows build: the operator types it again
    }
    return {};
  });
  return a_texto(*doc);
}

}  // namespace orquil

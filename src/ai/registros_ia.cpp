/*
 * Converts tool calls, messages and tool definitions between JSON and their structs, with
 * CamposRegistro given the key list of each record: reading demands or defaults a key as the
 * record requires, while writing puts out every key, so a message read from {} comes back with
 * four empty values.
 */
#include "ai/registros_ia.hpp"

#include "core/registro_json.hpp"

namespace orquil {

void from_json(const json& j, LlamadaIA& v) {
  CamposRegistro r(j, "LlamadaIA", {"id", "nombre", "argumentos"});
  v.id = r.req<std::string>("id");
  v.nombre = r.req<std::string>("nombre");
  v.argumentos = r.req<json>("argumentos");
}

void to_json(json& j, const LlamadaIA& v) {
  j = json{{"id", v.id}, {"nombre", v.nombre}, {"argumentos", v.argumentos}};
}

void from_json(const json& j, MensajeIA& v) {
  CamposRegistro r(j, "MensajeIA", {"rol", "texto", "llamadas", "resultadoDe"});
  v.rol = r.o<std::string>("rol", "");
  v.texto = r.o<std::string>("texto", "");
  // Each entry is read as a LlamadaIA, so one call without its id fails the whole message.
  v.llamadas = r.o<std::vector<LlamadaIA>>("llamadas", {});
  v.resultado_de = r.o<std::string>("resultadoDe", "");
}

void to_json(json& j, const MensajeIA& v) {
  j = json{{"rol", v.rol}, {"texto", v.texto}, {"llamadas", v.llamadas}, {"resultadoDe", v.resultado_de}};
}

void from_json(const json& j, HerramientaIA& v) {
  CamposRegistro r(j, "HerramientaIA", {"nombre", "descripcion", "parametros"});
  v.nombre = r.req<std::string>("nombre");
  v.descripcion = r.req<std::string>("descripcion");
  v.parametros = r.req<json>("parametros");
}

void to_json(json& j, const HerramientaIA& v) {
  j = json{{"nombre", v.nombre}, {"descripcion", v.descripcion}, {"parametros", v.parametros}};
}

}  // namespace orquil

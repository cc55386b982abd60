/*
 * Decodes the page's JSON record into a ConfigStreaming and derives from it what login and encoder
 * need: server kind, source port, mount, user and bitrate. A std::exception from the record reader
 * becomes a failed Resultado. The deriving functions keep no state.
 */
#include "streaming/config_streaming.hpp"

#include <any>

#include "core/registro_json.hpp"
#include "core/rutinas.hpp"

namespace orquil {

Resultado<ConfigStreaming> leer_config_streaming(const json& j) {
  try {
    CamposRegistro r(j, "ConfigStreaming",
                     {"tipo", "servidor", "puerto", "montaje", "usuario", "clave", "sid", "bitrate", "nombre",
                      "genero", "url", "publico"});
    ConfigStreaming c;
    c.tipo = r.req<std::string>("tipo");
    c.servidor = r.req<std::string>("servidor");
    c.puerto = r.req<uint16_t>("puerto");
    c.montaje = r.req<std::string>("montaje");
    c.usuario = r.req<std::string>("usuario");
    c.clave = r.req<std::string>("clave");
    c.sid = r.req<uint32_t>("sid");
    c.bitrate = r.req<uint32_t>("bitrate");
    c.nombre = r.req<std::string>("nombre");
    c.genero = r.req<std::string>("genero");
    c.url = r.req<std::string>("url");
    c.publico = r.req<bool>("publico");
    return c;
  } catch (const std::exception& e) {
    return fallo(e.what());
  }
}

ArgSpec arg_config_streaming(std::string clave) {
  return arg::registro<ConfigStreaming>(std::move(clave), leer_config_streaming);
}

bool es_shoutcast(std::string_view tipo) { return tipo.size() >= 9 && tipo.substr(0, 9) == "shoutcast"; }
bool es_shoutcast2(std::string_view tipo) { return tipo == "shoutcast2"; }

uint16_t puerto_fuente(const ConfigStreaming& c) {
  if (!es_shoutcast(c.tipo)) return c.puerto;
  // Port 8000 becomes 8001; 65535 stays, as adding one would wrap to 0.
  return c.puerto == 65535 ? c.puerto : static_cast<uint16_t>(c.puerto + 1);
}

std::string montaje_icecast(std::string_view montaje) {
  if (!montaje.empty() && montaje.front() == '/') return std::string(montaje);
  return "/" + std::string(montaje);
}

std::string usuario_fuente(std::string_view usuario) {
  // Trimming only decides whether a user was given; a name with blanks around it is sent
  // unchanged.
  return recortar_espacios(usuario).empty() ? std::string("source") : std::string(usuario);
}

int bitrate_codificador(uint32_t k) {
  struct Tramo {
    uint32_t hasta;
    int rate;
  };
  // Each `hasta` is the midpoint between two neighbouring rates and belongs to the lower one: 56
  // gives 48, 57 gives 64. The first match wins, so the rows must stay in ascending order.
  static constexpr Tramo tabla[] = {{40, 32},   {56, 48},   {72, 64},   {88, 80},   {104, 96},  {120, 112},
                                    {144, 128}, {176, 160}, {208, 192}, {240, 224}, {288, 256}};
  for (auto t : tabla)
    if (k <= t.hasta) return t.rate;
  return 320;
}

}  // namespace orquil

#pragma once
// One streaming account as the page sends it, and the rules every protocol step derives from it.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/comandos.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct ConfigStreaming {
  std::string tipo;
  std::string servidor;
  uint16_t puerto = 0;
  std::string montaje;
  std::string usuario;
  std::string clave;
  uint32_t sid = 0;
  uint32_t bitrate = 0;
  std::string nombre;
  std::string genero;
  std::string url;
  bool publico = false;
};

// The record reader's decoding; keys that are not part of the record are ignored.
Resultado<ConfigStreaming> leer_config_streaming(const json& j);
ArgSpec arg_config_streaming(std::string clave = "config");

// Server kind by exact bytes: "shoutcast…" (lower case) is Shoutcast, only "shoutcast2" logs in as v2.
bool es_shoutcast(std::string_view tipo);
bool es_shoutcast2(std::string_view tipo);

// Where the source connects: the listener port for Icecast, one higher (saturating) for Shoutcast.
uint16_t puerto_fuente(const ConfigStreaming& c);
// "live" → "/live"; "" → "/".
std::string montaje_icecast(std::string_view montaje);
// The source user: as typed when it holds something other than blanks, else "source".
std::string usuario_fuente(std::string_view usuario);
// The MPEG-1 Layer III rate the encoder is set to for a configured rate.
int bitrate_codificador(uint32_t configurado);
// Shoutcast v2 stream id: 0 means the first stream.
inline uint32_t sid_efectivo(uint32_t sid) { return sid == 0 ? 1 : sid; }

}  // namespace orquil

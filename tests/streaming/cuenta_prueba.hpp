#pragma once
// The account most tests start from: a server written with blanks around it, mount without its
// slash, an empty user (so "source"), a password that needs escaping in every form it travels in.
#include <string>

#include "streaming/config_streaming.hpp"

namespace orquil::prueba {

inline ConfigStreaming cuenta_de_prueba(std::string tipo, int puerto) {
  ConfigStreaming c;
  c.tipo = std::move(tipo);
  c.servidor = " 127.0.0.1 ";
  c.puerto = static_cast<uint16_t>(puerto);
  c.montaje = "live";
  c.usuario = "";
  c.clave = "p@ss word";
  c.sid = 0;
  c.bitrate = 100;
  c.nombre = "Radio Uno";
  c.genero = "";
  c.url = "http://radio.uno";
  c.publico = true;
  return c;
}

}  // namespace orquil::prueba

/*
 * Recognises a playlist reply from its content type or link, and scans the playlist's text line by
 * line for the first usable stream link.
 */
#include "audio/listas_reproduccion.hpp"

#include <algorithm>
#include <cstdint>

namespace orquil {

namespace {

bool termina_en(std::string_view s, std::string_view fin) {
  // The size check comes first because the unsigned subtraction would wrap on a shorter `s` and
  // make substr throw.
  return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

bool empieza_con(std::string_view s, std::string_view inicio) { return s.substr(0, inicio.size()) == inicio; }

}  // namespace

bool es_lista_reproduccion(std::string_view tipo_contenido, std::string_view enlace) {
  std::string tipo = minusculas_ascii(tipo_contenido);
  if (tipo.find("mpegurl") != std::string::npos || tipo.find("scpls") != std::string::npos ||
      tipo.find("x-pls") != std::string::npos)
    return true;
  std::string ruta = minusculas_ascii(enlace.substr(0, enlace.find_first_of("?#")));
  return termina_en(ruta, ".m3u") || termina_en(ruta, ".m3u8") || termina_en(ruta, ".pls");
}

Resultado<std::string> enlace_de_lista(std::string_view bytes) {
  std::string texto = utf8_con_reemplazo(bytes);
  // Checked before the scan, which could otherwise return a segment's link as the stream.
  if (texto.find("#EXT-X-") != std::string::npos)
    return fallo(
        "Ese link es de tipo HLS (.m3u8 por pedazos), que ORQUIL todavía no abre directo. Usa 🖥 Sonido de la "
        "computadora y ponlo a sonar en el navegador.");
  std::string_view resto = texto;
  while (true) {
    size_t fin = resto.find('\n');
    std::string linea = recortar_espacios(resto.substr(0, fin));
    std::string candidato;
    if (linea.find('=') != std::string_view::npos) {
      if (minusculas_ascii(std::string_view(linea).substr(0, 4)) == "file")
        candidato = recortar_espacios(std::string_view(linea).substr(linea.find('=') + 1));
    } else if (!linea.empty() && linea[0] != '#' && linea[0] != '[') {
      candidato = linea;
    }
    // Relative paths and empty candidates fail here, and the scan moves on.
    if (empieza_con(candidato, "http://") || empieza_con(candidato, "https://")) return candidato;
    if (fin == std::string_view::npos) break;
    // After a final newline this leaves an empty rest, which ends the next round.
    resto.remove_prefix(fin + 1);
  }
  return fallo("La lista no trae ningún link de streaming.");
}

}  // namespace orquil

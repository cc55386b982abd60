#include "audio/listas_reproduccion.hpp"

#include <algorithm>
#include <cstdint>

namespace orquil {

namespace {

bool termina_en(std::string_view s, std::string_view fin) {
  return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

bool empieza_con(std::string_view s, std::string_view inicio) { return s.substr(0, inicio.size()) == inicio; }

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t largo_utf8(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char min2 = 0x80, max2 = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) min2 = 0xA0;
    if (c == 0xED) max2 = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) min2 = 0x90;
    if (c == 0xF4) max2 = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < min2 || b(i + 1) > max2) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string utf8_con_reemplazo(std::string_view bytes) {
  std::string r;
  r.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t n = largo_utf8(bytes, i);
    if (n > 0) {
      r.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    r.append("\xEF\xBF\xBD");
    // One replacement per maximal invalid prefix: skip the lead byte and the continuation bytes
    // that were still acceptable after it.
    size_t j = i + 1;
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    size_t esperado = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    while (j < bytes.size() && j < i + esperado && (static_cast<unsigned char>(bytes[j]) & 0xC0) == 0x80) {
      if (j == i + 1) {
        unsigned char d = static_cast<unsigned char>(bytes[j]);
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F))
          break;
      }
      ++j;
    }
    i = j;
  }
  return r;
}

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
    if (empieza_con(candidato, "http://") || empieza_con(candidato, "https://")) return candidato;
    if (fin == std::string_view::npos) break;
    resto.remove_prefix(fin + 1);
  }
  return fallo("La lista no trae ningún link de streaming.");
}

}  // namespace orquil

/*
 * Turns what is known of a relay source into short texts, from the arguments alone: no state is
 * shared and no call order is needed. The format hint is lowercase; describir_emisora capitalises
 * its own copy for display.
 */
#include "audio/textos_relevo.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/rutinas.hpp"

namespace orquil {

std::string limpiar_cabecera(std::string_view valor) {
  std::string r;
  for (unsigned char c : valor) {
    // One byte outside the range discards the whole value, so a name with a UTF-8 accent comes
    // back empty, not shortened.
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return {};
    r.push_back(c == '|' ? ' ' : static_cast<char>(c));
  }
  return r;
}

std::string pista_formato(std::string_view tipo_contenido, std::string_view enlace) {
  std::string tipo = minusculas_ascii(tipo_contenido), url = minusculas_ascii(enlace);
  auto tiene = [](const std::string& s, std::string_view t) { return s.find(t) != std::string::npos; };
  auto termina = [](const std::string& s, std::string_view t) {
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
  };
  // Tested before ogg, and "aac" counts anywhere in the link: "audio/ogg" with "/aac/live.ogg"
  // gives "aac".
  if (tiene(tipo, "aac") || tiene(tipo, "mp4") || termina(url, ".aac") || tiene(url, "aac")) return "aac";
  if (tiene(tipo, "ogg") || termina(url, ".ogg")) return "ogg";
  return "mp3";
}

std::string describir_emisora(std::string_view pista, int frecuencia, std::string_view icy_nombre,
                              std::string_view icy_br) {
  std::string formato(pista);
  for (auto& c : formato)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  std::string d = fmt::format("{} · {} Hz", formato, frecuencia);
  if (!icy_br.empty()) d += fmt::format(" · {} kbps", icy_br);
  // Put in front last, so "mp3", 44100, "Sol" and "128" give "Sol · MP3 · 44100 Hz · 128 kbps".
  if (!icy_nombre.empty()) d = fmt::format("{} · {}", icy_nombre, d);
  return d;
}

std::string describir_captura(bool sistema, std::string_view dispositivo, int frecuencia) {
  if (sistema) return fmt::format("Sonido de la computadora: {} · {} Hz", dispositivo, frecuencia);
  return fmt::format("Entrada de la tarjeta: {} · {} Hz", dispositivo, frecuencia);
}

std::string veredicto_prueba(size_t total, float pico, bool sistema) {
  if (total > 0 && pico < 0.01f)
    return "Llega señal pero en silencio (revisa que la otra emisora esté sonando o el volumen de la entrada).";
  if (total > 0) {
    // Capped because a peak may pass full scale: 1.3 reads 100%, while 0.014 rounds to 1%.
    float por_ciento = std::min(std::round(pico * 100.0f), 100.0f);
    return fmt::format("✅ Llega bien: nivel {}%", static_cast<int>(por_ciento));
  }
  // Only reached when no sample arrived at all.
  if (sistema)
    return "No está sonando nada en la computadora ahora (pon a sonar la página o el programa y prueba otra vez).";
  return "Se conectó pero no llega audio.";
}

}  // namespace orquil

#pragma once
// What the operator reads about a relay source: its description, its format, the test's verdict.
#include <cstddef>
#include <string>
#include <string_view>

namespace orquil {

// A station's header value as shown: empty unless it is plain visible ASCII (tab allowed), with
// every '|' turned into a space.
std::string limpiar_cabecera(std::string_view valor);

// The decoder's format hint from the content type and the link: "aac", "ogg" or "mp3".
std::string pista_formato(std::string_view tipo_contenido, std::string_view enlace);

// "{icy-name} · {FORMAT} · {rate} Hz · {icy-br} kbps", the name and bit rate only when present.
std::string describir_emisora(std::string_view pista, int frecuencia, std::string_view icy_nombre,
                              std::string_view icy_br);

// "Entrada de la tarjeta: {} · {} Hz" or, for the computer's own sound, "Sonido de la computadora: {} · {} Hz".
std::string describir_captura(bool sistema, std::string_view dispositivo, int frecuencia);

// The relay test's verdict after listening: how many samples arrived and their peak.
std::string veredicto_prueba(size_t total, float pico, bool sistema);

}  // namespace orquil

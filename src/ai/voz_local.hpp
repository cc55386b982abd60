#pragma once
// The built-in voice: espeak-ng inside the process, no network and no downloaded models, so a
// station without an Azure resource or the maker's credit still gets its spoken audios.
#include <string>

#include "core/resultado.hpp"

namespace orquil {

// The espeak-ng voice for one of the table's voices: Spain's voices speak "es", the others
// Latin American Spanish "es-419"; the women's voices take a female variant.
std::string voz_espeak_para(const std::string& voz_id, const std::string& genero);

// Words per minute: 175 x (1 + speed / 100), the speed held to -50..50.
int palabras_por_minuto(int velocidad);

// The speech as MP3 (mono at the synthesiser's own rate, 64 kbit/s). Failure: "No se pudo generar
// la voz en esta computadora: {}".
Resultado<std::string> sintetizar_voz_local(const std::string& texto, const std::string& voz_id,
                                            const std::string& genero, int velocidad);

}  // namespace orquil

#include "audio/decodificador.hpp"
#include "library/analisis.hpp"

namespace orquil {

std::optional<ResultadoAnalisis> analizar_archivo(const std::string& ruta, bool medir_loudness) {
  auto dec = Decodificador::abrir_archivo(ruta);
  if (!dec) return std::nullopt;
  const InfoAudio info = (*dec)->info();
  if (info.canales <= 0 || info.frecuencia <= 0) return std::nullopt;
  AnalizadorAudio analizador(info.canales, info.frecuencia, medir_loudness);
  std::vector<int16_t> bloque;
  uint64_t total = 0;
  for (;;) {
    bloque.clear();
    auto n = (*dec)->leer_s16(bloque);
    // What was decoded up to an unrecoverable error is measured as the whole file.
    if (!n || *n == 0) break;
    analizador.tomar(bloque.data(), bloque.size());
    total += bloque.size();
  }
  if (total == 0) return std::nullopt;
  return analizador.terminar();
}

}  // namespace orquil

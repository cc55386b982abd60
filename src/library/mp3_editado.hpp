#pragma once
// The edited MP3 of a library song: cut between its cue points, with its fixed voice-over burnt
// in, written beside the source (or in its place, the source kept in "ORQUIL originales").
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/resultado.hpp"
#include "library/cancion.hpp"

namespace orquil {

class Contexto;

struct OpcionesEdicion {
  bool recortar = false;
  bool pisador_encima = false;
  bool escribir_datos = false;
  bool reemplazar = false;
};

inline constexpr const char* kCarpetaOriginales = "ORQUIL originales";

// The whole file as interleaved 16-bit stereo at `tasa`.
Resultado<std::vector<int16_t>> decodificar_pcm_estereo_a_tasa(const std::string& ruta, int tasa);

// Nothing is moved or replaced until the new file is written, tagged and measured; no existing
// file is overwritten; a failure at any step leaves the catalogue naming a playable file.
Resultado<void> renderizar_mp3_editado(Contexto& ctx, const Cancion& cancion, const std::optional<Cancion>& pisador,
                                       const OpcionesEdicion& opciones);

}  // namespace orquil

#pragma once
// The edited MP3 of a library song: cut between its cue points, with its fixed voice-over burnt
// in, written beside the source (or in its place, the source kept in "ORQUIL originales").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/decodificador.hpp"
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

// The whole file as interleaved 16-bit stereo at `tasa`. With `max_frames`, decoding stops as soon
// as that many frames are certain: the answer is the first frames of the whole decode, exactly, and
// a long file is never held whole. Errors: "No se pudo abrir {ruta}: {}", "No se pudo leer {ruta}: {}".
Resultado<std::vector<int16_t>> decodificar_pcm_estereo_a_tasa(const std::string& ruta, int tasa,
                                                               std::optional<size_t> max_frames = std::nullopt);
// The same from any byte source; `nombre` stands in "No se pudo leer {nombre}: {}".
Resultado<std::vector<int16_t>> decodificar_pcm_estereo_a_tasa(std::unique_ptr<LectorBytes> lector,
                                                               const std::string& nombre, int tasa,
                                                               std::optional<size_t> max_frames = std::nullopt,
                                                               const std::string& pista_extension = "");

// Nothing is moved or replaced until the new file is written, tagged and measured; no existing
// file is overwritten; a failure at any step leaves the catalogue naming a playable file.
Resultado<void> renderizar_mp3_editado(Contexto& ctx, const Cancion& cancion, const std::optional<Cancion>& pisador,
                                       const OpcionesEdicion& opciones);

}  // namespace orquil

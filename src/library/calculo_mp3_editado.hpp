#pragma once
// The sample arithmetic of an edited MP3: the working rate, our linear resampler, the cut between
// the cue points, the edge fades, the voice-over burnt in, and the LAME encode. Pure functions on
// interleaved 16-bit stereo; no file is touched here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/resultado.hpp"

namespace orquil {

// 32000, 44100 and 48000 Hz are kept; any other rate works at 44100 Hz.
int tasa_de_trabajo(int tasa_fuente);

// Any channel count to stereo: mono is copied to both sides, beyond two only the first two stay.
std::vector<int16_t> a_estereo(const std::vector<int16_t>& muestras, int canales);

// Linear interpolation between neighbouring input frames, in integers (truncated): the two rates
// reduced by their greatest common divisor; equal rates pass unchanged.
std::vector<int16_t> remuestrear_lineal(std::vector<int16_t> estereo, int de, int a);

// Seconds to frames: floor(seconds x rate); a negative or undefined product gives 0.
int64_t segundos_a_frames(double segundos, int tasa);

struct RangoFrames {
  int64_t inicio = 0;
  int64_t fin = 0;  // one past the last frame kept
};

// The frames kept with the cut on: from cue_in up to cue_out (or the stored duration). Fails when
// nothing is left to keep.
Resultado<RangoFrames> rango_recorte(int64_t frames, int tasa, std::optional<double> cue_in,
                                     std::optional<double> cue_out, double duracion);

// 15 ms fade-in and fade-out (at most half the audio each); first and last frame become silent.
void aplicar_fundidos(std::vector<int16_t>& estereo, int tasa);

// The second at which the voice-over starts in the new file.
double inicio_pisador(std::optional<double> pisador_seg, std::optional<double> cue_in, bool recortar);

// The voice-over's gain against the song's: held to 0.2 .. 4.0.
float ganancia_pisador(float ganancia_voz, float ganancia_cancion);

// Lays `voz` over the music from frame `inicio`: the music dips to `nivel` over 150 ms before the
// voice, stays there under it and comes back over 150 ms after it.
void mezclar_pisador(std::vector<int16_t>& musica, int tasa, const std::vector<int16_t>& voz, int64_t inicio,
                     double nivel, float ganancia);

// LAME at constant `kbps` (edited songs 256), quality 0, the whole audio in one call, then the
// flush. `muestras` is interleaved stereo, or mono with `canales` 1.
Resultado<std::string> codificar_mp3(const std::vector<int16_t>& muestras, int tasa, int kbps = 256, int canales = 2);

// "{base}.mp3", else "{base} 2.mp3", "{base} 3.mp3", ... : the first name with nothing there.
std::string elegir_ruta_mp3_libre(const std::string& carpeta, const std::string& base);

// The backup's name inside "ORQUIL originales": the source's own name, else "{stem} N.{ext}".
std::string elegir_ruta_respaldo(const std::string& carpeta, const std::string& nombre, const std::string& raiz,
                                 const std::string& extension);

}  // namespace orquil

/*
 * Lays a voice over a music bed, as interleaved stereo where one frame is two samples.
 * mezclar_voz_con_fondo decodes both at one rate, mezclar_pcm_voz_fondo adds them frame by frame
 * with the gain from ganancia_fondo, and the result is encoded as MP3. Gain and mix share the
 * lead-in and tail constants, so both change phase at the same frame.
 */
#include "ai/mezcla_voz.hpp"

#include <algorithm>

#include "audio/decodificador.hpp"
#include "library/calculo_mp3_editado.hpp"
#include "library/mp3_editado.hpp"

namespace orquil {

float ganancia_fondo(int64_t i, int64_t frames_voz, float f) {
  // Peak of the swell, capped at 0.9. A level of 0.2 climbs to 0.44 over the first 30% of the
  // lead-in (19,845 frames), then falls to 0.2 as the voice enters.
  const float p = std::min(2.2f * f, 0.9f);
  if (i < kEntradaFondo) {
    const float x = float(i) / float(kEntradaFondo);
    return x < 0.3f ? x * p / 0.3f : p + (x - 0.3f) * (f - p) / 0.7f;
  }
  const int64_t fin_voz = frames_voz + kEntradaFondo;
  if (i < fin_voz) return f;
  return f * (1.0f - float(i - fin_voz) / float(kColaFondo));
}

std::vector<int16_t> mezclar_pcm_voz_fondo(const std::vector<int16_t>& voz, const std::vector<int16_t>& fondo,
                                           float nivel) {
  const int64_t v = int64_t(voz.size() / 2);
  // At least 1, so with an empty bed the wrap below keeps e at 0.
  const int64_t b = std::max<int64_t>(int64_t(fondo.size() / 2), 1);
  const int64_t n = frames_mezcla_voz(v);
  const bool con_fondo = fondo.size() >= 2;
  std::vector<int16_t> salida(size_t(n) * 2);
  int64_t e = 0;
  for (int64_t i = 0; i < n; ++i) {
    const float g = ganancia_fondo(i, v, nivel);
    const bool con_voz = i >= kEntradaFondo && i < v + kEntradaFondo;
    for (int c = 0; c < 2; ++c) {
      float s = con_fondo ? float(fondo[size_t(2 * e + c)]) * g : 0.0f;
      if (con_voz) s += float(voz[size_t(2 * (i - kEntradaFondo) + c)]);
      // Clamped before the cast, because converting a float outside the int16_t range is
      // undefined.
      salida[size_t(2 * i + c)] = static_cast<int16_t>(std::clamp(s, -32768.0f, 32767.0f));
    }
    if (++e >= b) e = 0;
  }
  return salida;
}

Resultado<std::string> mezclar_voz_con_fondo(const std::string& voz_mp3, const std::optional<std::string>& fondo,
                                             float nivel) {
  if (!fondo) return voz_mp3;
  auto voz = decodificar_pcm_estereo_a_tasa(lector_de_memoria(voz_mp3), "la voz generada", kTasaMezclaVoz);
  if (!voz) return fallo(voz.error());
  const int64_t n = frames_mezcla_voz(int64_t(voz->size() / 2));
  // The voice is decoded first because its length decides how many bed frames are needed.
  auto musica = decodificar_pcm_estereo_a_tasa(*fondo, kTasaMezclaVoz, size_t(n));
  if (!musica) return fallo(musica.error());
  auto mezcla = mezclar_pcm_voz_fondo(*voz, *musica, nivel);
  *voz = {};
  *musica = {};
  return codificar_mp3(mezcla, kTasaMezclaVoz, kKbpsMezclaVoz);
}

}  // namespace orquil

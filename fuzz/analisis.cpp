// Arbitrary PCM through the analysis core: the first bytes choose the channel count, the rate and
// how the samples are cut into blocks; the rest are the samples.
#include <cstring>
#include <vector>

#include "library/analisis.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n < 4) return 0;
  const int canales = 1 + datos[0] % 8;
  const int frecuencias[] = {1, 19, 20, 8000, 22050, 44100, 48000, 96000};
  const int frecuencia = frecuencias[datos[1] % 8];
  const size_t trozo = 1 + datos[2];
  const bool loudness = datos[3] & 1;
  std::vector<int16_t> muestras((n - 4) / 2);
  // An empty vector's data() may be null, and memcpy from or to null is undefined even for 0 bytes.
  if (!muestras.empty()) std::memcpy(muestras.data(), datos + 4, muestras.size() * 2);

  orquil::AnalizadorAudio a(canales, frecuencia, loudness);
  for (size_t i = 0; i < muestras.size(); i += trozo)
    a.tomar(muestras.data() + i, std::min(trozo, muestras.size() - i));
  auto r = a.terminar();
  if (r.forma.size() != 536 || r.cue_in < 0 || r.cue_out < r.cue_in - 1e-9 || r.vacios.size() > 12) __builtin_trap();
  if (r.mix_out && (*r.mix_out < r.cue_in || *r.mix_out > r.cue_out)) __builtin_trap();
  // No channel's mean is above the largest sample of any channel.
  if (r.pico_muestra > 1.0 || r.pico > r.pico_muestra * (1 + 1e-12)) __builtin_trap();

  // The levels alone, read as doubles in [0, 1].
  std::vector<double> niveles;
  for (auto s : muestras) niveles.push_back(double(uint16_t(s)) / 65535.0);
  auto p = orquil::calcular_puntos(niveles, 0.05, double(niveles.size()) * 0.05);
  if (p.forma_bytes.size() != 400) __builtin_trap();
  return 0;
}

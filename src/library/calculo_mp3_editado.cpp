/*
 * Turns decoded samples into an edited MP3 held in memory, and finds free file names for a new MP3
 * and a backup. The sample functions share no state and work on their arguments; in stereo a frame
 * is two neighbouring values, so sizes are halved to count frames. Cue points pass from seconds to
 * frames through `segundos_a_frames`, and fades and mixing return to 16 bits through `a_muestra`.
 * `codificar_mp3` answers the encoded bytes without writing them.
 */
#include "library/calculo_mp3_editado.hpp"

#include <lame/lame.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <numeric>

#include <fmt/format.h>

namespace orquil {

namespace {

int16_t a_muestra(float v) {
  // Clamp, then truncate toward zero.
  v = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<int16_t>(v);
}

bool existe_entrada(const std::string& ruta) {
  struct stat st {};
  return ::lstat(ruta.c_str(), &st) == 0;
}

std::string nombre_error_lame(int codigo) {
  switch (codigo) {
    case -1: return "BufferTooSmall";
    case -2: return "NoMem";
    case -3: return "InvalidState";
    case -4: return "PsychoAcoustic";
    default: return fmt::format("Other({})", codigo);
  }
}

struct LiberarLame {
  void operator()(lame_global_flags* l) const { lame_close(l); }
};

}  // namespace

int tasa_de_trabajo(int tasa_fuente) {
  return (tasa_fuente == 32000 || tasa_fuente == 44100 || tasa_fuente == 48000) ? tasa_fuente : 44100;
}

std::vector<int16_t> a_estereo(const std::vector<int16_t>& m, int canales) {
  if (canales == 2) return m;
  if (canales <= 0) return {};
  size_t frames = m.size() / size_t(canales);
  std::vector<int16_t> v(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const int16_t* f = &m[i * size_t(canales)];
    v[2 * i] = f[0];
    v[2 * i + 1] = canales == 1 ? f[0] : f[1];
  }
  return v;
}

std::vector<int16_t> remuestrear_lineal(std::vector<int16_t> e, int de, int a) {
  if (de == a || de <= 0 || a <= 0) return e;
  // From 48000 to 44100 the divisor is 300 and the steps are 160 in and 147 out, so output frame 1
  // stands at 160 / 147: input frame 1 plus 13/147 of the way to frame 2.
  const int64_t g = std::gcd(de, a);
  const int64_t paso_entrada = de / g, paso_salida = a / g;
  const int64_t n = int64_t(e.size() / 2);
  if (n == 0) return {};
  // Output frame k stands at input position k * paso_entrada / paso_salida.
  const int64_t salida = (n * paso_salida + paso_entrada - 1) / paso_entrada;
  std::vector<int16_t> v(size_t(salida) * 2);
  for (int64_t k = 0; k < salida; ++k) {
    int64_t pos = k * paso_entrada;
    int64_t i = pos / paso_salida, frac = pos % paso_salida;
    // `salida` is rounded up, yet `i` stays below `n`; only the right-hand neighbour can fall past
    // the end, where the last frame is repeated.
    int64_t j = std::min(i + 1, n - 1);
    for (int c = 0; c < 2; ++c) {
      int64_t actual = e[size_t(i * 2 + c)], siguiente = e[size_t(j * 2 + c)];
      v[size_t(k * 2 + c)] = int16_t(actual + (siguiente - actual) * frac / paso_salida);
    }
  }
  return v;
}

int64_t segundos_a_frames(double segundos, int tasa) {
  double f = std::floor(segundos * double(tasa));
  // Written this way round, the test also catches NaN; the next one stops values too large for 64
  // bits before the conversion.
  if (!(f > 0)) return 0;
  if (f >= 9.2e18) return INT64_MAX;
  return int64_t(f);
}

Resultado<RangoFrames> rango_recorte(int64_t frames, int tasa, std::optional<double> cue_in,
                                     std::optional<double> cue_out, double duracion) {
  RangoFrames r;
  r.inicio = std::min(segundos_a_frames(cue_in.value_or(0.0), tasa), frames);
  if (r.inicio >= frames)
    return fallo("No queda audio para el MP3: el inicio está después del final de la canción");
  r.fin = std::min(segundos_a_frames(cue_out.value_or(duracion), tasa), frames);
  // `inicio` is below `frames` here, so one frame fits: in a longer song, cue points of 10 s and 5
  // s at 44100 Hz give 441000 and 220500, and the end is raised to 441001.
  r.fin = std::max(r.fin, r.inicio + 1);
  return r;
}

void aplicar_fundidos(std::vector<int16_t>& e, int tasa) {
  const int64_t frames = int64_t(e.size() / 2);
  // At 44100 Hz this is 661 frames. The limit of half the audio keeps the two fades from
  // overlapping; with fewer than two frames the loop does not run, so nothing is divided by zero.
  const int64_t largo = std::min<int64_t>(int64_t(tasa) * 15 / 1000, frames / 2);
  for (int64_t i = 0; i < largo; ++i) {
    float f = float(i) / float(largo);
    for (int64_t frame : {i, frames - 1 - i})
      for (int c = 0; c < 2; ++c) {
        int16_t& s = e[size_t(frame * 2 + c)];
        s = a_muestra(float(s) * f);
      }
  }
}

double inicio_pisador(std::optional<double> pisador_seg, std::optional<double> cue_in, bool recortar) {
  double inicio = pisador_seg ? *pisador_seg : cue_in.value_or(0.0) + 2.0;
  // With the cut on, the new file begins at `cue_in`: with `cue_in` 10 and no `pisador_seg`, 12
  // becomes 2. A position before the cut goes to 0.
  if (recortar) inicio -= cue_in.value_or(0.0);
  return inicio < 0 || std::isnan(inicio) ? 0.0 : inicio;
}

float ganancia_pisador(float ganancia_voz, float ganancia_cancion) {
  // The floor of 0.05 avoids a division by zero: a voice gain of 1 over a song gain of 0 gives 20,
  // then held to 4.
  float g = ganancia_voz / std::max(ganancia_cancion, 0.05f);
  return std::clamp(g, 0.2f, 4.0f);
}

// Both buffers must be stereo at `tasa`; the music keeps its length, so a voice running past its
// end is cut there.
void mezclar_pisador(std::vector<int16_t>& musica, int tasa, const std::vector<int16_t>& voz, int64_t inicio,
                     double nivel_d, float g) {
  const int64_t frames = int64_t(musica.size() / 2);
  const int64_t v = int64_t(voz.size() / 2);
  const int64_t rampa = std::max<int64_t>(int64_t(tasa) * 150 / 1000, 1);
  const float m = float(nivel_d);
  const float r = float(rampa);
  // Only the frames around the voice change; everything else keeps level 1 exactly.
  const int64_t desde = std::max<int64_t>(inicio - rampa, 0);
  const int64_t hasta = std::min<int64_t>(frames, inicio + v + rampa);
  for (int64_t j = desde; j < hasta; ++j) {
    float nivel;
    bool con_voz = false;
    // With `nivel_d` 0.25, halfway down the ramp this gives 1 - 0.5 * 0.75 = 0.625; the ramp after
    // the voice climbs back from 0.25.
    if (j < inicio) nivel = 1.0f - (1.0f - float(inicio - j) / r) * (1.0f - m);
    else if (j < inicio + v) {
      nivel = m;
      con_voz = true;
    } else nivel = m + float(j - inicio - v) / r * (1.0f - m);
    for (int c = 0; c < 2; ++c) {
      float s = float(musica[size_t(j * 2 + c)]) * nivel;
      if (con_voz) s += float(voz[size_t((j - inicio) * 2 + c)]) * g;
      musica[size_t(j * 2 + c)] = a_muestra(s);
    }
  }
}

Resultado<std::string> codificar_mp3(const std::vector<int16_t>& e, int tasa, int kbps, int canales) {
  if (canales != 1 && canales != 2) return fallo("No se pudo preparar el codificador MP3");
  std::unique_ptr<lame_global_flags, LiberarLame> l(lame_init());
  if (!l || lame_set_num_channels(l.get(), canales) < 0 || lame_set_in_samplerate(l.get(), tasa) < 0 ||
      lame_set_brate(l.get(), kbps) < 0 || lame_set_quality(l.get(), 0) < 0 || lame_init_params(l.get()) < 0)
    return fallo("No se pudo preparar el codificador MP3");
  const int64_t frames = int64_t(e.size() / size_t(canales));
  // Keeps the frame count and the buffer size within the `int` LAME takes; longer audio is
  // reported as its buffer error.
  if (frames > INT32_MAX / 2) return fallo(fmt::format("Error al crear el MP3: {}", nombre_error_lame(-1)));
  // LAME's worst case for one call is 1.25 times the frames plus 7200 bytes, so 1000 frames get
  // 8450.
  std::vector<unsigned char> salida(size_t(frames + (frames + 3) / 4 + 7200));
  short* pcm = const_cast<short*>(e.data());
  int n = canales == 2 ? lame_encode_buffer_interleaved(l.get(), pcm, int(frames), salida.data(), int(salida.size()))
                       : lame_encode_buffer(l.get(), pcm, pcm, int(frames), salida.data(), int(salida.size()));
  if (n < 0) return fallo(fmt::format("Error al crear el MP3: {}", nombre_error_lame(n)));
  if (salida.size() - size_t(n) < 7200) salida.resize(size_t(n) + 7200);
  int m = lame_encode_flush(l.get(), salida.data() + n, int(salida.size()) - n);
  if (m < 0) return fallo(fmt::format("Error al cerrar el MP3: {}", nombre_error_lame(m)));
  // LAME reserves its first frame for the Info tag; filled in, it tells every decoder the encoder
  // delay and padding, so the file decodes to exactly the frames given (cue points stay true).
  unsigned char info[2880];
  // Asked for after the flush, once the totals are known; it overwrites bytes already counted in
  // `n`, so the length does not change.
  size_t t = lame_get_lametag_frame(l.get(), info, sizeof info);
  if (t > 0 && t <= size_t(n)) std::copy(info, info + t, salida.begin());
  return std::string(reinterpret_cast<const char*>(salida.data()), size_t(n) + size_t(m));
}

std::string elegir_ruta_mp3_libre(const std::string& carpeta, const std::string& base) {
  namespace fs = std::filesystem;
  std::string candidata = (fs::path(carpeta) / (base + ".mp3")).string();
  for (int64_t n = 2; existe_entrada(candidata); ++n)
    candidata = (fs::path(carpeta) / fmt::format("{} {}.mp3", base, n)).string();
  return candidata;
}

std::string elegir_ruta_respaldo(const std::string& carpeta, const std::string& nombre, const std::string& raiz,
                                 const std::string& extension) {
  namespace fs = std::filesystem;
  // `nombre` is tried whole first; after that the number goes between `raiz` and `extension`, as
  // in "Tema 2.flac". Nothing is created here.
  std::string candidata = (fs::path(carpeta) / nombre).string();
  for (int64_t n = 2; existe_entrada(candidata); ++n)
    candidata = (fs::path(carpeta) / fmt::format("{} {}.{}", raiz, n, extension)).string();
  return candidata;
}

}  // namespace orquil

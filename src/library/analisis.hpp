#pragma once
// The measurement of one audio file: loudness, peak, clipping, start and end of the sound, mix
// point, quiet gaps and waveform. The decoder streams blocks of samples into AnalizadorAudio,
// which feeds each measure as the blocks arrive; only the block levels (20 a second) are kept, so
// a file is read once and never held whole in memory.
#include <ebur128.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/bd.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct ResultadoAnalisis {
  std::optional<double> loudness;  // LUFS; -inf when no gating block passed
  std::optional<double> mix_out;
  std::vector<std::pair<double, double>> vacios;
  std::string forma;  // 400 bytes in standard base64
  double duracion = 0;
  double cue_in = 0;
  double cue_out = 0;
  double pico = 0;  // largest |mean of the channels|, 0 to 1
  int64_t recortes = 0;
  // The largest |sample| of any channel, 0 to 1 (32768 is 1.0): what a gain may raise before
  // the output reaches full scale.
  double pico_muestra = 0;
  // The loudness was asked for and measured as the song airs (a mono file as one channel heard on
  // two); `loudness` is then absent only when the meter refused the stream.
  bool loudness_medida = false;
};

// The row a measurement is stored on: by song id or by file path.
using ClaveCancion = std::variant<int64_t, std::string>;

inline constexpr double kUmbralSonido = 0.004;
inline constexpr double kFactorMezcla = 0.35;
inline constexpr double kFactorVacio = 0.18;
inline constexpr double kVacioMinimo = 2.5;
inline constexpr size_t kMaxVacios = 12;
inline constexpr size_t kBytesForma = 400;

// EBU R 128 integrated loudness (libebur128), fed as the samples arrive.
class MedidaLoudness {
 public:
  MedidaLoudness(int canales, int frecuencia);
  ~MedidaLoudness();
  MedidaLoudness(const MedidaLoudness&) = delete;
  void tomar(const int16_t* muestras, size_t frames);
  // Absent when the meter refused the stream (channels or rate out of its range).
  std::optional<double> resultado() const;

 private:
  ebur128_state* st_ = nullptr;
};

// What the levels alone decide: cue points, mix point, gaps and waveform.
struct PuntosAnalisis {
  double cue_in = 0;
  double cue_out = 0;
  std::optional<double> mix_out;
  std::vector<std::pair<double, double>> vacios;
  std::string forma_bytes;  // the 400 raw bytes
};
PuntosAnalisis calcular_puntos(const std::vector<double>& niveles, double segundos_bloque, double duracion);

class MedidorAparte;

// One pass over a stream of interleaved 16-bit samples at a fixed channel count and rate. Peak,
// clipping and block levels are taken together, in integers, on the calling thread. The
// loudness meter costs about as much as decoding: it runs on a thread of its own, beside the
// decoder, when the analyses and meters already running leave a processor idle, and on the
// calling thread otherwise. A meter thread is never what takes the busy threads of an import
// past the processor count.
class AnalizadorAudio {
 public:
  AnalizadorAudio(int canales, int frecuencia, bool medir_loudness);
  ~AnalizadorAudio();
  AnalizadorAudio(const AnalizadorAudio&) = delete;
  AnalizadorAudio& operator=(const AnalizadorAudio&) = delete;
  // Any number of samples; an incomplete frame waits for the next call.
  void tomar(const int16_t* muestras, size_t n);
  // The measurement of everything taken so far.
  ResultadoAnalisis terminar();

 private:
  void tomar_frames(const int16_t* muestras, size_t frames);
  void cerrar_bloque();
  void soltar_medidor_aparte();

  // Holds one of the processors the analyses share while this one runs.
  struct Plaza {
    Plaza();
    ~Plaza();
    Plaza(const Plaza&) = delete;
  };

  Plaza plaza_;
  int canales_;
  int frecuencia_;
  uint64_t frames_ = 0;
  std::vector<int16_t> resto_;  // samples of an incomplete frame
  // The peak is the largest |mean of the channels| (32768 is 1.0); clipped samples (each channel
  // on its own) reach 32700 in magnitude, -32768 included.
  int64_t mayor_suma_ = 0;  // largest |sum of the channels| of a frame
  int64_t recortes_ = 0;
  int mayor_muestra_ = 0;  // largest |sample| of any channel
  // RMS of the channel mean over consecutive blocks of a twentieth of a second; the last may be
  // short.
  size_t frames_bloque_;
  size_t en_bloque_ = 0;
  double suma_cuadrados_ = 0;  // of the channel sums, in the open block (whole numbers, exact)
  std::vector<double> niveles_;
  std::unique_ptr<MedidaLoudness> loudness_;  // on this thread
  std::unique_ptr<MedidorAparte> aparte_;     // on a thread of its own
};

// Decodes and measures one file; absent when it cannot be opened or decoded, or yields no sample.
std::optional<ResultadoAnalisis> analizar_archivo(const std::string& ruta, bool medir_loudness);

// Stores a measurement on its row (one UPDATE, inside the caller's transaction if any). Hand-set
// cue points are kept; the duration is replaced only by one above 0; the loudness only by one this
// measurement took, which marks the row as measured as it airs (a meter that refused the stream
// leaves the loudness as it was, and still marks it: measuring again would give nothing more).
// The sample peak is stored with it: the song's gain is held under it (ganancia_para).
Resultado<void> guardar_analisis(Bd& bd, const ClaveCancion& clave, const ResultadoAnalisis& r);

// The `vacios` column's text: [[inicio, fin], ...].
std::string vacios_a_texto(const std::vector<std::pair<double, double>>& vacios);

}  // namespace orquil

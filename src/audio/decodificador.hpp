#pragma once
// The one decoder of the program (engine, library, voice features): FFmpeg reading through our own
// I/O context, limited to a whitelist of demuxers (mp3, aac, ogg, flac, wav, mov/mp4,
// matroska/webm) with no nested opens, so neither a path like "concat:" nor a server's bytes can
// make FFmpeg open anything else. It streams block by block; no whole file is held in memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/resultado.hpp"

struct SwrContext;

namespace orquil {

// A byte source the decoder pulls from (a file, a relay download, a buffer). `leer` answers the
// number of bytes written into `destino` (0 = end of stream, negative = error). Only sources that
// can seek (files) override the last three.
struct LectorBytes {
  virtual ~LectorBytes() = default;
  virtual long leer(uint8_t* destino, size_t capacidad) = 0;
  virtual bool puede_buscar() const { return false; }
  // Moves to an absolute byte offset; answers it, or -1.
  virtual int64_t buscar(int64_t) { return -1; }
  virtual int64_t tamano() { return -1; }
};

// Opens a regular file for reading (never blocks on a FIFO, refuses folders); the error is the
// system's text. `falta_del_proceso`, when given, learns whether a failure was the process short of
// descriptors or memory, which says nothing of the file.
Resultado<std::unique_ptr<LectorBytes>> abrir_lector_archivo(const std::string& ruta,
                                                             bool* falta_del_proceso = nullptr);

// Bytes already in memory (audio received from a service), seekable; nothing touches the disk.
std::unique_ptr<LectorBytes> lector_de_memoria(std::string bytes);

// Loads FFmpeg's libraries (and the hundred-odd they pull in) on a thread of its own in the
// scheduler's batch class, so that neither the first play nor any command carries that load. A
// decoder opened before it ends finishes the same load on its own thread, at its own priority,
// without loading anything twice. Answers at once; a second call does nothing.
void precargar_decodificador();

// More channels than any real recording carries; beyond this a stream is refused.
inline constexpr int kMaxCanalesAudio = 32;

struct InfoAudio {
  int canales = 0;         // channels of the default audio stream at its start
  int frecuencia = 0;      // its sample rate in Hz
  double duracion = 0;     // from the container, seconds; 0 when unknown
  std::string formato;     // demuxer name ("mp3", "flac", "mov,mp4,m4a,3gp,3g2,mj2", ...)
  // Where each channel sits (FFmpeg's AV_CH_* bits, in the decoded order); 0 = the usual layout
  // for the count.
  uint64_t mascara_canales = 0;
};

// Where an opening failed: the format was not recognised (or the bytes could not be read), there
// is no usable audio stream, or no decoder could be prepared for it.
enum class EtapaApertura { formato, pista, decodificador };

class Decodificador {
 public:
  virtual ~Decodificador() = default;

  // Probes the format from the content (`pista_extension`, "mp3", "aac", ..., only helps) and
  // opens the default audio stream. A stream with zero channels or a zero rate is refused. The
  // error is the decoder's text; `etapa`, when given, learns where it failed, and
  // `falta_del_proceso` whether the process was short of something (memory, FFmpeg's libraries not
  // loaded) rather than the audio at fault.
  static Resultado<std::unique_ptr<Decodificador>> abrir(std::unique_ptr<LectorBytes> lector,
                                                          const std::string& pista_extension = "",
                                                          EtapaApertura* etapa = nullptr,
                                                          bool* falta_del_proceso = nullptr);
  // Both steps for a local file, with the program's two messages: "No se pudo abrir el archivo: {}"
  // and "No se pudo decodificar el audio: {}"; `falta_del_proceso` as above, descriptors included.
  static Resultado<std::unique_ptr<Decodificador>> abrir_archivo(const std::string& ruta,
                                                                  bool* falta_del_proceso = nullptr);

  virtual const InfoAudio& info() const = 0;

  // Appends the next decoded samples to `destino`: interleaved signed 16-bit at the stream's
  // starting rate and channel count (later changes inside the stream are converted to them).
  // Answers the number of samples appended; 0 only at the end. Damaged packets are skipped; an
  // unrecoverable error (the source failing) answers its text.
  virtual Resultado<size_t> leer_s16(std::vector<int16_t>& destino) = 0;
  // After leer_s16 failed: true when the audio itself could not be decoded any more (too many
  // damaged packets in a row), false when the bytes stopped coming.
  virtual bool senal_danada() const { return false; }

  // Same, as interleaved stereo 32-bit float at `frecuencia_salida` (see ConversorEstereo). Do not
  // mix with leer_s16 on one decoder. Answers the number of floats appended.
  virtual Resultado<size_t> leer_estereo_f32(std::vector<float>& destino, int frecuencia_salida) = 0;

  // Moves to an absolute position in seconds; decoding resumes at that sample.
  virtual Resultado<void> buscar(double segundos) = 0;
};

// Signed 16-bit at any rate and channel count to interleaved stereo float at another rate
// (libswresample). Samples are scaled by 1/32768; mono goes to both channels at full level; more
// than two channels are downmixed with the standard matrix (centre and surrounds folded into both
// sides at -3 dB; `mascara` says where each channel sits, 0 = the usual layout for the count).
// Keeps the resampler's delay between calls.
class ConversorEstereo {
 public:
  static Resultado<ConversorEstereo> crear(int canales, int frecuencia_entrada, int frecuencia_salida,
                                           uint64_t mascara = 0);
  ConversorEstereo(ConversorEstereo&&) noexcept;
  ConversorEstereo& operator=(ConversorEstereo&&) noexcept;
  ~ConversorEstereo();

  // Appends the stereo frames made from `frames` input frames; answers the floats appended.
  size_t convertir(const int16_t* muestras, size_t frames, std::vector<float>& destino);
  // Appends what the resampler still holds (end of stream).
  size_t vaciar(std::vector<float>& destino);
  // Forgets what it holds (after a seek).
  void reiniciar();

  int frecuencia_salida() const { return salida_; }

 private:
  ConversorEstereo() = default;
  ::SwrContext* swr_ = nullptr;
  int canales_ = 0, entrada_ = 0, salida_ = 0;
  uint64_t mascara_ = 0;
};

}  // namespace orquil

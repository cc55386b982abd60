#pragma once
// The one decoder of the program (engine, library, voice features): FFmpeg reading through our own
// I/O context, limited to a whitelist of demuxers (mp3, aac, ogg, flac, wav, mov/mp4,
// matroska/webm) with no nested opens, so neither a path like "concat:" nor a server's bytes can
// make FFmpeg open anything else. It streams block by block; no whole file is held in memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/resultado.hpp"

namespace orquil {

// A byte source the decoder pulls from (a relay download, a buffer). `leer` answers the number of
// bytes written into `destino` (0 = end of stream, negative = error). Non-seekable.
struct LectorBytes {
  virtual ~LectorBytes() = default;
  virtual long leer(uint8_t* destino, size_t capacidad) = 0;
};

struct InfoAudio {
  int canales = 0;         // channels of the default audio stream at its start
  int frecuencia = 0;      // its sample rate in Hz
  double duracion = 0;     // from the container, seconds; 0 when unknown
  std::string formato;     // demuxer name ("mp3", "flac", ...)
};

class Decodificador {
 public:
  virtual ~Decodificador() = default;

  // Opens a local file (format probed from the content). A stream with zero channels or a zero
  // rate is refused.
  static Resultado<std::unique_ptr<Decodificador>> abrir_archivo(const std::string& ruta);
  // Opens a byte stream that cannot seek; `pista_extension` ("mp3", "aac", ...) helps probing.
  static Resultado<std::unique_ptr<Decodificador>> abrir_flujo(std::unique_ptr<LectorBytes> lector,
                                                                const std::string& pista_extension);

  virtual const InfoAudio& info() const = 0;

  // Appends the next decoded samples to `destino`: interleaved signed 16-bit at the stream's own
  // rate and channel count. Answers the number of samples appended; 0 at the end of the stream.
  // Damaged packets are skipped; an unrecoverable error answers its text.
  virtual Resultado<size_t> leer_s16(std::vector<int16_t>& destino) = 0;

  // Same, converted to interleaved stereo 32-bit float at `frecuencia_salida` (libswresample; s16
  // values scaled by 1/32768). Do not mix with leer_s16 on one decoder.
  virtual Resultado<size_t> leer_estereo_f32(std::vector<float>& destino, int frecuencia_salida) = 0;

  // Seeks to an absolute position in seconds (files only). False when the stream cannot seek.
  virtual bool buscar(double segundos) = 0;
};

}  // namespace orquil

#pragma once
// Writing the catalogue's data (title, artist, album, genre, year, own cover) into an audio
// file's main tag: ID3v2 (written as 2.4) for MP3, WAV and AIFF; Vorbis comments for FLAC, Ogg
// Vorbis, Opus and Speex; MP4 atoms for M4A; APE for APE, WavPack and Musepack. Other tags of
// the file (an ID3v1 at the end, an APE tag) are left exactly as they were.
#include <cstdint>
#include <optional>
#include <string>

#include "core/bd.hpp"
#include "core/resultado.hpp"

namespace orquil {

struct DatosEtiquetas {
  std::string titulo;
  std::string artista;
  std::optional<std::string> album;   // absent: the file's album stays as it is
  std::optional<std::string> genero;  // absent: the file's genre stays as it is
  std::optional<int64_t> anio;        // absent: the file's dates stay as they are
};

// Writes into `ruta` itself. For a file that nobody else may be reading (a new file of ours
// before it is moved into place). `ruta_fotos`: a second audio file whose pictures are copied
// over when the result would otherwise have none. `caratula`: JPEG bytes for the front cover.
Resultado<void> escribir_etiquetas(const std::string& ruta, const DatosEtiquetas& datos,
                                   const std::optional<std::string>& ruta_fotos,
                                   const std::optional<std::string>& caratula);

// Same, for a file whose name does not tell its type (a temporary file): it is read as the type
// that `ruta_tipo`'s name says.
Resultado<void> escribir_etiquetas_como(const std::string& ruta, const std::string& ruta_tipo,
                                        const DatosEtiquetas& datos,
                                        const std::optional<std::string>& ruta_fotos,
                                        const std::optional<std::string>& caratula);

// Writes the operator's file the safe way: a copy in the same folder gets the tags, is flushed and
// then renamed over the file, so a reader (the song on air) keeps the intact old file and a
// failure leaves the file as it was.
Resultado<void> escribir_etiquetas_en_archivo(const std::string& ruta, const DatosEtiquetas& datos,
                                              const std::optional<std::string>& caratula);

struct Cancion;
// A song's data as written into its file. An empty album or genre in the catalogue usually means it
// was never read, so it leaves the file's own value instead of wiping it.
DatosEtiquetas datos_de_cancion(const Cancion& c);

// The song's own cover (chosen by the operator) as JPEG bytes; nothing on any failure.
std::optional<std::string> leer_caratula_propia(Bd& bd, int64_t id);

}  // namespace orquil

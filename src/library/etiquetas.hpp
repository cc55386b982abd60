#pragma once
// What the catalogue takes from a file's tags. The tag readers never fail: an unreadable file gives
// the fallbacks, and says why it has no length. Any thread may call them, any number at the same time; they touch no
// database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/resultado.hpp"

namespace orquil {

struct EtiquetasArchivo {
  std::string titulo;
  std::string artista;
  double duracion = 0;                  // seconds; only when `sin_duracion` is empty
  std::optional<std::string> caratula;  // data URI
  std::string sin_duracion;             // why the length could not be measured (the file, a library, no descriptor)
  // The reason is the process's (no descriptor free, no memory, the decoder's libraries not
  // loaded), not the file's.
  bool sin_duracion_del_proceso = false;
};

struct EtiquetasExtra {
  std::string album;
  std::string genero;
  std::optional<int64_t> anio;
};

// Title, artist, duration and cover, from the primary tag of the file's type only.
EtiquetasArchivo leer_etiquetas(const std::string& ruta);

// Album, genre and year, from the primary tag, else the first tag the file has.
EtiquetasExtra leer_album_genero_anio(const std::string& ruta);

// The duration in seconds, from the stream properties (the container's, when they state none).
// A file that cannot be opened or decoded, for whatever reason, is an error with that reason:
// never a length of 0.
Resultado<double> leer_duracion_audio(const std::string& ruta);

// The pieces of the rules above, exposed for the tests and the fuzz target.
std::string normalizar_genero(std::string_view texto);
std::optional<int64_t> anio_de_texto(std::string_view texto);
std::string tipo_imagen(std::string_view bytes);
std::string data_uri_imagen(std::string_view bytes);

}  // namespace orquil

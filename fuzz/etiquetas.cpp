// Arbitrary bytes as an audio file of each imported type through both tag readers and the
// duration reader, and as text through the genre and year rules.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "library/etiquetas.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  static const char* kExtensiones[] = {"mp3", "flac", "ogg", "m4a", "wav"};
  if (n == 0) return 0;
  const std::string texto(reinterpret_cast<const char*>(datos), n);
  (void)orquil::normalizar_genero(texto);
  (void)orquil::anio_de_texto(texto);
  (void)orquil::tipo_imagen(texto);

  std::string ruta = "/tmp/orquil-fuzz-etiquetas-" + std::to_string(getpid()) + "." + kExtensiones[datos[0] % 5];
  FILE* f = std::fopen(ruta.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(datos + 1, 1, n - 1, f);
  std::fclose(f);
  (void)orquil::leer_etiquetas(ruta);
  (void)orquil::leer_album_genero_anio(ruta);
  (void)orquil::leer_duracion_audio(ruta);
  std::remove(ruta.c_str());
  return 0;
}

// Playlist bodies come from any server on the Internet.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/listas_reproduccion.hpp"
#include "audio/textos_relevo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  std::string_view texto(reinterpret_cast<const char*>(datos), largo);
  auto r = orquil::enlace_de_lista(texto);
  // An accepted link must begin with "http", which https links also satisfy. With position 0,
  // rfind can match only at the start, so "xhttp" would trap just like a link with no "http" in
  // it.
  if (r.ok() && r->rfind("http", 0) != 0) __builtin_trap();
  orquil::recortar_espacios(texto);
  (void)orquil::es_lista_reproduccion(texto, texto);
  (void)orquil::pista_formato(texto, texto);
  (void)orquil::limpiar_cabecera(texto);
  return 0;
}

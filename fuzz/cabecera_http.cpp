// Arbitrary bytes as what a client sends the server mode: the request head reader and the query
// and percent decoding behind it. Nothing may crash, and a head read whole lies inside the bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/mensaje_http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  std::string_view texto(reinterpret_cast<const char*>(datos), n);
  orquil::PeticionRecibida p;
  auto r = orquil::leer_cabecera_http(texto, p);
  if (r.estado == orquil::LecturaCabecera::Estado::Lista) {
    if (r.largo == 0 || r.largo > n || r.largo_cuerpo > orquil::kMaximoCuerpoHttp) std::abort();
    (void)p.parametro("t");
    (void)p.cabecera("host");
  }
  (void)orquil::decodificar_porcentajes(texto, true);
  return 0;
}

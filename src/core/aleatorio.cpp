/*
 * Makes strings of n random bytes with libsodium, which is readied on each call.
 */
#include "core/aleatorio.hpp"

#include <sodium.h>

namespace orquil {

Resultado<std::string> generar_bytes_aleatorios(size_t n) {
  // A repeat call answers 1, so only a negative value is failure.
  if (sodium_init() < 0) return fallo("No se pudieron obtener bytes aleatorios del sistema");
  std::string out(n, '\0');
  randombytes_buf(out.data(), n);
  return out;
}

std::string bytes_aleatorios_o_vacio(size_t n) {
  auto r = generar_bytes_aleatorios(n);
  return r ? *r : std::string();
}

}  // namespace orquil

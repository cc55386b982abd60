#include "core/memoria.hpp"

#include <malloc.h>

namespace orquil {

namespace {
constexpr size_t kRespuestaGrande = 4u << 20;
}

void ajustar_memoria_del_proceso() {
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

void devolver_memoria_tras(size_t bytes) {
  if (bytes >= kRespuestaGrande) malloc_trim(0);
}

}  // namespace orquil

#include "core/memoria.hpp"

#include <malloc.h>

namespace orquil {

void ajustar_memoria_del_proceso() {
  mallopt(M_ARENA_MAX, 2);
  // Setting the trim threshold also keeps the mmap threshold at its 128 kB default.
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
}

}  // namespace orquil

#include "core/memoria.hpp"

#include <malloc.h>

namespace orquil {

void ajustar_memoria_del_proceso() {
  mallopt(M_ARENA_MAX, kPoolsDeMemoria);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  // Blocks of a megabyte or more (a library list, a report) get their own mapping and go back to
  // the system when freed. Smaller ones (a day's log and its answer, a few hundred kB) are reused
  // from the heap: mapping them fresh on every command cost more in page faults than the work.
  // A fixed threshold also stops glibc from raising it by itself.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace orquil

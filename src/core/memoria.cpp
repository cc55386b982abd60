#include "core/memoria.hpp"

#include <malloc.h>

namespace orquil {

void ajustar_memoria_del_proceso() {
  mallopt(M_ARENA_MAX, kPoolsDeMemoria);
  // What a pool frees at its top beyond a block of the system's goes back to the system at once,
  // by the thread that frees it and under that pool's lock alone.
  mallopt(M_TRIM_THRESHOLD, int(kBloqueDelSistema));
  // Blocks of a megabyte or more (a library list, a report) get their own mapping and go back to
  // the system when freed. Smaller ones (a day's log and its answer, a few hundred kB) are reused
  // from the heap: mapping them fresh on every command cost more in page faults than the work.
  // A fixed threshold also stops glibc from raising it by itself.
  mallopt(M_MMAP_THRESHOLD, int(kBloqueDelSistema));
}

}  // namespace orquil

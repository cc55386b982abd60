#pragma once
// The C library's memory pools. By default each thread that allocates may get a pool of its own
// and keeps what it freed: after a few large answers served by different threads, the program
// holds hundreds of megabytes it no longer uses.
#include <cstddef>

namespace orquil {

// Once at start-up, before the threads begin: few pools, and a large free block at the top of a
// pool goes back to the system.
void ajustar_memoria_del_proceso();

// After an answer of `bytes` has been freed: when it was large, hands the freed memory of every
// pool back to the system (a few milliseconds, only after large answers).
void devolver_memoria_tras(size_t bytes);

}  // namespace orquil

#pragma once
// The C library's memory pools. Each pool has one lock, and a thread that allocates takes the lock
// of the pool it was given. Threads sharing a pool wait for each other: a thread running below the
// air (an import decoding files, with every core busy) kept off the processor while it holds the
// lock keeps the output's thread waiting for it, and the air falls silent. So every thread gets a
// pool of its own. After a large block is freed the library would raise the size above which
// blocks come straight from the system to that block's size: after a few large answers served by
// different threads the program held hundreds of megabytes it no longer used.
namespace orquil {

// How many pools the program may have: above the most threads it ever runs at once, so that no
// two threads alive share one (a thread that ends leaves its pool to the next one that starts).
inline constexpr int kPoolsDeMemoria = 256;

// Once at start-up, before the threads begin: a pool for each thread, and every block of a
// megabyte or more taken from and given back to the system on its own.
void ajustar_memoria_del_proceso();

}  // namespace orquil

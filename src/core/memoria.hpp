#pragma once
// The C library's memory pools. Each pool has one lock, and a thread that allocates takes the lock
// of the pool it was given. Threads sharing a pool wait for each other: a thread running below the
// air (an import decoding files, with every core busy) kept off the processor while it holds the
// lock keeps the output's thread waiting for it, and the air falls silent. So every thread gets a
// pool of its own. After a large block is freed the library would raise the size above which
// blocks come straight from the system to that block's size: after a few large answers served by
// different threads the program held hundreds of megabytes it no longer used.
//
// Memory goes back to the system where it is held: what is large enough to matter (a long answer's
// buffers, a list, a report) is a block of at least kBloqueDelSistema, its own mapping, unmapped
// when it is freed. The C library's trim of every pool takes each pool's lock in turn, the on-air
// output's among them: a lowered thread preempted inside it would keep the air waiting, and a trim
// on an on-air lane would make that lane wait for the whole process's memory. So the one trim there
// is (soltar_memoria_libre) runs only at the program's own priority, off the on-air lanes, once a
// batch of threads that end (an import's, an analysis') is done: their pools stay behind, freed
// but resident, held at their tops by a few live blocks no trim at the top can pass.
#include <cstddef>

namespace orquil {

// How many pools the program may have: above the most threads it ever runs at once, so that no
// two threads alive share one (a thread that ends leaves its pool to the next one that starts).
inline constexpr int kPoolsDeMemoria = 256;

// From this size on a block is taken from and given back to the system on its own.
inline constexpr size_t kBloqueDelSistema = size_t(1) << 20;

// Once at start-up, before the threads begin: a pool for each thread, and every block of
// kBloqueDelSistema or more taken from and given back to the system on its own.
void ajustar_memoria_del_proceso();

// For a thread that builds tens of megabytes at once (a day's plan, the library's candidates): its
// pool takes memory from the system in 2 MB pages, with no fault per 4 kB page. Once per thread;
// nothing on a system where the pools are not laid out as expected.
void pool_del_hilo_en_paginas_grandes();

// Gives every pool's free pages back to the system. Only from a thread at the program's own
// priority that does no on-air work: Runtime::soltar_memoria_libre wakes the station's `memoria`
// thread for it.
void soltar_memoria_libre_de_los_pools();

}  // namespace orquil

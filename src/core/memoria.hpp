#pragma once
// The C library's memory pools. By default each thread that allocates may get a pool of its own
// and keeps what it freed, and after a large block is freed the library raises the size above
// which blocks come straight from the system to that block's size: after a few large answers
// served by different threads the program held hundreds of megabytes it no longer used.
namespace orquil {

// Once at start-up, before the threads begin: two pools for the whole program, and every block
// of a megabyte or more taken from and given back to the system on its own.
void ajustar_memoria_del_proceso();

}  // namespace orquil

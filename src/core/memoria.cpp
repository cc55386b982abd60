#include "core/memoria.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

namespace {

// The C library keeps every pool but the first in heaps of this size, each aligned to it: twice
// the largest threshold from which it maps a block on its own, on a 64-bit system.
constexpr uintptr_t kMonton = uintptr_t(64) << 20;

// Whether [desde, desde + largo) is mapped whole, by private anonymous mappings one after the other
// (the heap's readable part and the reserve behind it), the first of them readable.
bool monton_propio(uintptr_t desde, uintptr_t largo) {
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (!f) return false;
  uintptr_t cubierto = desde;
  bool legible = false;
  char linea[512];
  while (cubierto < desde + largo && std::fgets(linea, sizeof linea, f)) {
    unsigned long a = 0, b = 0, desplazamiento = 0, inodo = 0;
    char permisos[8] = {}, dispositivo[16] = {};
    if (std::sscanf(linea, "%lx-%lx %7s %lx %15s %lu", &a, &b, permisos, &desplazamiento, dispositivo, &inodo) != 6)
      break;
    if (b <= cubierto) continue;
    if (a > cubierto || inodo != 0 || permisos[3] != 'p') break;
    if (cubierto == desde) legible = a == desde && permisos[0] == 'r';
    cubierto = b;
  }
  std::fclose(f);
  return legible && cubierto >= desde + largo;
}

}  // namespace

// The sanitizers bring an allocator of their own, with no such heaps.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kOtroAsignador = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kOtroAsignador = true;
#else
constexpr bool kOtroAsignador = false;
#endif
#else
constexpr bool kOtroAsignador = false;
#endif

void soltar_memoria_libre_de_los_pools() {
  // Under a sanitizer's allocator the C library's pools are nearly empty: the trim is quick.
  malloc_trim(0);
}

void pool_del_hilo_en_paginas_grandes() {
  if (kOtroAsignador) return;
  thread_local bool hecho = false;
  if (hecho) return;
  hecho = true;
  // A block of this thread's pool says which heap is its own.
  void* bloque = std::malloc(64);
  const auto donde = reinterpret_cast<uintptr_t>(bloque);
  std::free(bloque);
  // The first pool lives in the program's break, below it; the others in heaps mapped far above.
  if (donde < reinterpret_cast<uintptr_t>(sbrk(0))) return;
  const uintptr_t monton = donde & ~(kMonton - 1);
  if (!monton_propio(monton, kMonton)) return;
  // A heap of the library's begins with the address of its pool, which lies in the pool's first
  // heap, itself at the start of such a range: anything else (another allocator's memory) is left.
  const auto pool = *reinterpret_cast<const uintptr_t*>(monton);
  if (pool <= monton || pool >= monton + kMonton) {
    const uintptr_t primero = pool & ~(kMonton - 1);
    if (primero == monton || !monton_propio(primero, kMonton) || *reinterpret_cast<const uintptr_t*>(primero) != pool)
      return;
  }
  // The library makes its heap readable a few pages at a time as the pool grows: at each edge the
  // next 2 MB are not yet the heap's, so they fault 4 kB at a time, and each growth waits for every
  // other thread's faults. Readable and marked for 2 MB pages from the start, the heap takes its
  // memory 2 MB at a time (still only as it is touched), and what the pool gives back at its top
  // still goes back to the system: the library trims with its own small padding.
  void* p = reinterpret_cast<void*>(monton);
  if (mprotect(p, kMonton, PROT_READ | PROT_WRITE) == 0) madvise(p, kMonton, MADV_HUGEPAGE);
}

}  // namespace orquil

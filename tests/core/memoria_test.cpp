// The memory pools of the process: a thread below the air never shares one with a thread of the
// program's own priority. A pool has one lock; a background thread kept off the processor while it
// holds it (an import decoding files with every core busy) would keep the output's thread, which
// allocates in the sound library, waiting for it.
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/hilos.hpp"
#include "core/memoria.hpp"

namespace orquil::prueba {
namespace {

// How many pools the process has, by the C library's own report (which it writes on standard
// error, one "Arena N:" line for each).
int pools_de_memoria() {
  std::fflush(stderr);
  FILE* f = std::tmpfile();
  if (!f) return -1;
  const int error = dup(2);
  dup2(fileno(f), 2);
  malloc_stats();
  dup2(error, 2);
  close(error);
  std::rewind(f);
  int n = 0;
  char linea[256];
  while (std::fgets(linea, sizeof linea, f))
    if (std::strncmp(linea, "Arena ", 6) == 0) ++n;
  std::fclose(f);
  return n;
}

// In a fresh process (the pools are fixed by the first threads that allocate): threads below the
// air and threads at the program's own priority, all alive at once, each allocating as the
// output's thread and an import's do; then every one of them has a pool of its own.
void cada_hilo_vivo_con_su_pool() {
  ajustar_memoria_del_proceso();
  constexpr size_t kPorClase = 12;
  std::latch asignados(2 * kPorClase), fin(1);
  std::vector<std::thread> hilos;
  // Each block is kept where the main thread frees it, so no allocation can be left out.
  std::vector<void*> bloques(2 * kPorClase);
  auto trabajo = [&](size_t i) {
    return [&, i] {
      bloques[i] = std::calloc(1, 256);
      asignados.count_down();
      fin.wait();
    };
  };
  for (size_t i = 0; i < kPorClase; ++i) {
    hilos.push_back(lanzar_hilo_de_fondo("prueba-fondo", trabajo(2 * i)));
    hilos.push_back(lanzar_hilo("prueba-aire", trabajo(2 * i + 1)));
  }
  asignados.wait();
  const int pools = pools_de_memoria();
  fin.count_down();
  for (auto& h : hilos) h.join();
  for (void* b : bloques) std::free(b);
  // The main thread's own pool besides.
  if (pools < int(2 * kPorClase + 1)) {
    std::fprintf(stderr, "%d pools para %zu hilos vivos\n", pools, 2 * kPorClase + 1);
    std::exit(1);
  }
  std::exit(0);
}

// The sanitizers bring an allocator of their own, with no C library pools to count.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kAsignadorDelSanitizador = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
constexpr bool kAsignadorDelSanitizador = true;
#else
constexpr bool kAsignadorDelSanitizador = false;
#endif
#else
constexpr bool kAsignadorDelSanitizador = false;
#endif

TEST(MemoriaDelProceso, NingunHiloDeFondoCompartePoolConLosDemas) {
  if (kAsignadorDelSanitizador) GTEST_SKIP() << "el sanitizador usa su propio asignador de memoria";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(cada_hilo_vivo_con_su_pool(), testing::ExitedWithCode(0), "");
}


// This process's anonymous resident memory, in kB.
long anonima_kb() {
  std::ifstream f("/proc/self/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind("RssAnon:", 0) == 0) return std::atol(l.c_str() + 8);
  return -1;
}

// Whether the mapping holding `p` may take 2 MB pages, by the kernel's own word.
bool en_paginas_grandes(const void* p) {
  std::ifstream f("/proc/self/smaps");
  std::string l;
  const auto a = reinterpret_cast<uintptr_t>(p);
  bool dentro = false;
  while (std::getline(f, l)) {
    unsigned long desde = 0, hasta = 0;
    // A mapping's own line ("desde-hasta permisos ..."); its fields follow, one a line.
    if (std::sscanf(l.c_str(), "%lx-%lx ", &desde, &hasta) == 2) dentro = a >= desde && a < hasta;
    if (dentro && l.rfind("THPeligible:", 0) == 0) return std::atoi(l.c_str() + 12) == 1;
  }
  return false;
}

// In a fresh process: a thread whose pool takes 2 MB pages builds 48 MB in small blocks (as a day's
// plan does) and frees them; its pool's memory is marked for 2 MB pages, and what it freed went back
// to the system (a pool padded to its whole size, the older way to get such pages, gave back
// nothing).
void pool_en_paginas_grandes_devuelve_lo_liberado() {
  ajustar_memoria_del_proceso();
  const bool sistema_con_paginas_grandes = [] {
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string l;
    std::getline(f, l);
    return l.find("[never]") == std::string::npos && !l.empty();
  }();
  int salida = 0;
  std::thread([&] {
    pool_del_hilo_en_paginas_grandes();
    // Made before the blocks, below them: a list grown among them would keep the pool's top held.
    std::vector<char*> bloques;
    bloques.reserve(48 * 256);
    const long antes = anonima_kb();
    for (int i = 0; i < 48 * 256; ++i) {
      bloques.push_back(static_cast<char*>(std::malloc(4000)));
      std::memset(bloques.back(), 1, 4000);
    }
    const long lleno = anonima_kb();
    if (sistema_con_paginas_grandes && !en_paginas_grandes(bloques.front())) {
      std::fprintf(stderr, "el pool del hilo no admite páginas de 2 MB\n");
      salida = 1;
    }
    for (char* b : bloques) std::free(b);
    const long despues = anonima_kb();
    if (lleno - antes < 40 * 1024 || despues - antes > 6 * 1024) {
      std::fprintf(stderr, "antes %ld kB, lleno %ld kB, liberado %ld kB\n", antes, lleno, despues);
      salida = 1;
    }
  }).join();
  std::exit(salida);
}

TEST(MemoriaDelProceso, UnPoolEnPaginasGrandesDevuelveLoQueLibera) {
  if (kAsignadorDelSanitizador) GTEST_SKIP() << "el sanitizador usa su propio asignador de memoria";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(pool_en_paginas_grandes_devuelve_lo_liberado(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orquil::prueba

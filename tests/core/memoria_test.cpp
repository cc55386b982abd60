// The memory pools of the process: a thread below the air never shares one with a thread of the
// program's own priority. A pool has one lock; a background thread kept off the processor while it
// holds it (an import decoding files with every core busy) would keep the output's thread, which
// allocates in the sound library, waiting for it.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

}  // namespace
}  // namespace orquil::prueba

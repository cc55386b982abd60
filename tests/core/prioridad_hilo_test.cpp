// The air first, for the processor: every lane's jobs run at the priority its line in the lane table
// gives, and so do the programs they start (a voice's or an import's helper process), without any
// privilege; a thread of the program's own priority is never born of a lowered one.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/hilos.hpp"
#include "core/prioridad_hilo.hpp"
#include "core/reglas_hilos.hpp"
#include "core/runtime.hpp"

namespace orquil::prueba {
namespace {

// The nice level a program started from the calling thread runs at, as that program reports it.
int nice_de_un_proceso_hijo() {
  FILE* f = popen("nice", "r");
  if (!f) return -100;
  int n = -100;
  if (std::fscanf(f, "%d", &n) != 1) n = -100;
  pclose(f);
  return n;
}

int nice_propio() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

TEST(PrioridadHilo, CadaCarrilCorreConLaPrioridadDeSuLineaYSusProcesosTambien) {
  const int base = nice_propio();
  ASSERT_FALSE(hilo_actual_bajado());
  Runtime rt;
  for (const DatosCarril& c : kCarriles) {
    struct Visto {
      bool bajado;
      int nice, hijo;
    };
    std::promise<Visto> p;
    rt.en_carril(c.tipo, [&] { p.set_value({hilo_actual_bajado(), nice_propio(), nice_de_un_proceso_hijo()}); });
    const Visto v = p.get_future().get();
    const bool fondo = c.prioridad == PrioridadCarril::Fondo;
    const int esperado = fondo ? std::min(19, base + kNiceFondo) : base;
    EXPECT_EQ(v.bajado, fondo) << c.hilo;
    EXPECT_EQ(v.nice, esperado) << c.hilo;
    EXPECT_EQ(v.hijo, esperado) << c.hilo << ": un programa que inicia hereda su prioridad";
  }
  // The thread that sent every job is where it was.
  EXPECT_EQ(nice_propio(), base);
}

TEST(PrioridadHilo, LosHilosDeFondoBajanAntesDeTrabajarYLosDemasNo) {
  const int base = nice_propio();
  std::promise<int> fondo, normal;
  lanzar_hilo_de_fondo("prueba-fondo", [&] { fondo.set_value(nice_propio()); }).join();
  lanzar_hilo("prueba-normal", [&] { normal.set_value(nice_propio()); }).join();
  EXPECT_EQ(fondo.get_future().get(), std::min(19, base + kNiceFondo));
  EXPECT_EQ(normal.get_future().get(), base);
  // Lowering twice lowers once.
  lanzar_hilo_de_fondo("prueba-fondo", [&] {
    bajar_prioridad_hilo_actual();
    EXPECT_EQ(nice_propio(), std::min(19, base + kNiceFondo));
  }).join();
}

// Lowering is two things a new thread inherits, the nice level and the batch class; either alone is
// lowered. A thread in the batch class at the process's own level (as in a process started at
// nice 19, where the level cannot go lower), and the threads it starts, count as lowered.
TEST(PrioridadHilo, UnHiloDeLaClaseBatchCuentaComoBajadoYSusHijosTambien) {
  const int base = nice_propio();
  struct Visto {
    bool bajado = false, hijo_bajado = false;
    int nice = 0, clase = 0;
  };
  Visto v;
  std::thread([&] {
    sched_param p{};
    ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_BATCH, &p), 0);
    v.nice = nice_propio();
    v.clase = sched_getscheduler(0);
    v.bajado = hilo_actual_bajado();
    std::thread([&] { v.hijo_bajado = hilo_actual_bajado(); }).join();
  }).join();
  EXPECT_EQ(v.nice, base) << "el nivel no cambió";
  EXPECT_EQ(v.clase, SCHED_BATCH);
  EXPECT_TRUE(v.bajado);
  EXPECT_TRUE(v.hijo_bajado) << "la clase se hereda";
  EXPECT_FALSE(hilo_actual_bajado());
}

// A lowered thread cannot give its level back: a thread of the program's own priority started from
// it would inherit the lower one, unseen. The checked builds stop there.
TEST(PrioridadHiloDeathTest, UnHiloNormalNacidoDeUnoBajadoSeDetiene) {
  if (!reglas_hilos_vivas()) GTEST_SKIP() << "reglas de hilos no juzgadas en este proceso";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(lanzar_hilo_de_fondo("prueba-fondo", [] { lanzar_hilo("prueba-normal", [] {}).join(); }).join(),
               "Regla de hilos rota: un hilo de prioridad normal nunca nace de uno bajado de prioridad");
  // Born of a thread lowered by its class alone.
  EXPECT_DEATH(std::thread([] {
                 sched_param p{};
                 pthread_setschedparam(pthread_self(), SCHED_BATCH, &p);
                 lanzar_hilo("prueba-normal", [] {}).join();
               }).join(),
               "Regla de hilos rota: un hilo de prioridad normal nunca nace de uno bajado de prioridad");
}

}  // namespace
}  // namespace orquil::prueba

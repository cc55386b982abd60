// A start needed once that may fail (a library's load, libcurl's global start, the local voice's):
// only a success is kept.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apoyo.hpp"
#include "compuerta.hpp"
#include "core/prioridad_hilo.hpp"
#include "core/una_vez.hpp"

namespace orquil::prueba {
namespace {

// Whether a thread of this process is blocked on a futex now (a lock it waits for).
bool esperando_un_cerrojo(pid_t hilo) {
  std::ifstream f("/proc/self/task/" + std::to_string(hilo) + "/syscall");
  std::string primera;
  f >> primera;
  return !primera.empty() && std::isdigit(static_cast<unsigned char>(primera[0])) && std::stol(primera) == SYS_futex;
}

// A failed first attempt is answered and not kept: the next use tries again. Callers that come
// while an attempt runs wait for it and share its success, which runs once; once it succeeded,
// nothing runs again.
TEST(UnaVezLograda, SoloSeGuardaElExitoYLosQueLleganALaVezVenUnSoloIntento) {
  UnaVezLograda una;
  std::atomic<int> intentos{0};
  auto fallido = [&]() -> Resultado<void> {
    ++intentos;
    return fallo("No se pudo cargar la biblioteca de prueba: Too many open files");
  };
  auto r = una.lograr(fallido);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No se pudo cargar la biblioteca de prueba: Too many open files");
  EXPECT_FALSE(una.lograda());
  EXPECT_FALSE(una.lograr(fallido)) << "el fallo no se intentó de nuevo";
  EXPECT_EQ(intentos.load(), 2);

  // Eight callers at once; the attempt that runs lets go only once the seven others wait for it.
  constexpr int kHilos = 8;
  std::vector<std::atomic<pid_t>> hilos(kHilos);
  std::vector<int> bien(kHilos, 0);
  std::atomic<int> listos{0};
  auto exitoso = [&]() -> Resultado<void> {
    const pid_t yo = gettid();
    const bool todos_esperan = esperar(
        [&] {
          for (auto& h : hilos)
            if (h.load() != yo && (h.load() == 0 || !esperando_un_cerrojo(h.load()))) return false;
          return true;
        },
        60000);
    ++intentos;
    if (!todos_esperan) return fallo("los demás no esperaron al intento en curso");
    return {};
  };
  {
    std::vector<std::jthread> js;
    for (int i = 0; i < kHilos; ++i)
      js.emplace_back([&, i] {
        hilos[i] = gettid();
        ++listos;
        esperar([&] { return listos.load() == kHilos; });
        auto r = una.lograr(exitoso);
        bien[i] = r ? 1 : 0;
        if (!r) ADD_FAILURE() << r.error();
      });
  }
  EXPECT_EQ(intentos.load(), 3) << "los que llegaron a la vez no compartieron un solo intento";
  EXPECT_EQ(std::count(bien.begin(), bien.end(), 1), kHilos);
  EXPECT_TRUE(una.lograda());
  EXPECT_TRUE(una.lograr(fallido));
  EXPECT_EQ(intentos.load(), 3) << "tras el éxito se intentó otra vez";
}

// In two steps, a caller at the program's priority never waits for a preparation that a lowered
// thread runs (a busy machine may starve it for as long as it likes): it prepares beside it, and the
// first success is the one kept. A lowered caller that comes meanwhile waits and shares it; the
// held preparation's own success, when it ends, keeps nothing. A failed preparation keeps nothing.
TEST(UnaVezLograda, UnLlamadorALaPrioridadDelProgramaNoQuedaDetrasDeUnHiloBajado) {
  UnaVezLograda una;
  Compuerta compuerta;
  std::atomic<int> preparaciones{0}, guardados{0}, guardado{0};
  auto preparar = [&](int valor, bool retener) {
    return [&, valor, retener]() -> Resultado<int> {
      ++preparaciones;
      if (retener) compuerta.pasar();
      if (valor == 0) return fallo("No se pudo cargar la biblioteca de prueba: Too many open files");
      return valor;
    };
  };
  auto guardar = [&](int v) {
    ++guardados;
    guardado = v;
  };
  auto r = una.lograr(preparar(0, false), guardar);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No se pudo cargar la biblioteca de prueba: Too many open files");
  EXPECT_FALSE(una.lograda());
  EXPECT_EQ(guardados.load(), 0);

  std::jthread bajado([&] {
    bajar_prioridad_hilo_actual();
    EXPECT_TRUE(una.lograr(preparar(1, true), guardar));
  });
  ASSERT_TRUE(esperar([&] { return compuerta.dentro() == 1; }, 60000));
  std::atomic<pid_t> otro{0};
  std::jthread otro_bajado([&] {
    bajar_prioridad_hilo_actual();
    otro = gettid();
    EXPECT_TRUE(una.lograr(preparar(2, false), guardar));
  });
  EXPECT_TRUE(esperar([&] { return otro.load() != 0 && esperando_un_cerrojo(otro.load()); }, 60000));
  EXPECT_EQ(preparaciones.load(), 2) << "un hilo bajado preparó al lado de otro hilo bajado";

  // On a thread of its own, so that waiting behind the gate fails the test instead of hanging it.
  std::atomic<bool> listo{false};
  std::jthread del_programa([&] {
    EXPECT_TRUE(una.lograr(preparar(3, false), guardar));
    listo = true;
  });
  const bool sin_esperar = esperar([&] { return listo.load(); }, 60000);
  EXPECT_TRUE(sin_esperar) << "el llamador a la prioridad del programa esperó la preparación de un hilo bajado";
  EXPECT_TRUE(una.lograda());
  compuerta.abrir();
  bajado.join();
  otro_bajado.join();
  del_programa.join();
  EXPECT_EQ(preparaciones.load(), 3) << "el hilo bajado que esperaba preparó otra vez tras el éxito";
  EXPECT_EQ(guardados.load(), 1) << "se guardó más de una preparación";
  EXPECT_EQ(guardado.load(), 3);
}

}  // namespace
}  // namespace orquil::prueba

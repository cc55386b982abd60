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

}  // namespace
}  // namespace orquil::prueba

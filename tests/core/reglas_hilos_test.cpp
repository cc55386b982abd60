// The thread rules of the memories' loans, checked where they break.
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/memorias_base.hpp"
#include "core/reglas_hilos.hpp"

namespace orquil::prueba {
namespace {

TEST(ContadorPrestamos, UnPrestamoSeCuentaHastaQueSuUltimaCopiaSeVa) {
  Cerrojo memoria;
  ContadorPrestamos prestamos(memoria);
  auto valor = std::make_shared<int>(7);
  std::shared_ptr<const int> prestamo, copia;
  {
    std::lock_guard l(memoria);
    prestamo = prestamos.prestar(valor);
    copia = prestamo;
    EXPECT_TRUE(prestamos.prestado(valor.get()));
  }
  prestamo.reset();
  {
    std::lock_guard l(memoria);
    EXPECT_TRUE(prestamos.prestado(valor.get()));
  }
  copia.reset();
  std::lock_guard l(memoria);
  EXPECT_FALSE(prestamos.prestado(valor.get()));
  // Another value lent starts the count over: the first one is no longer counted as lent.
  auto otro = std::make_shared<int>(8);
  auto p = prestamos.prestar(otro);
  EXPECT_TRUE(prestamos.prestado(otro.get()));
  EXPECT_FALSE(prestamos.prestado(valor.get()));
}

// A loan made, or asked about, without the memory's lock could cross the memory's write in place.
TEST(ContadorPrestamosDeathTest, SinElCerrojoDeLaMemoriaSeDetiene) {
  if (!reglas_hilos_vivas()) GTEST_SKIP() << "reglas de hilos no juzgadas en este proceso";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Cerrojo memoria;
  ContadorPrestamos prestamos(memoria);
  auto valor = std::make_shared<int>(7);
  EXPECT_DEATH((void)prestamos.prestar(valor),
               "Regla de hilos rota: los préstamos de una memoria se hacen bajo el cerrojo de la memoria");
  EXPECT_DEATH((void)prestamos.prestado(valor.get()), "Regla de hilos rota: una memoria pregunta si lo suyo");
  // Held by another thread is not held.
  std::unique_lock l(memoria);
  std::thread([&] { EXPECT_FALSE(memoria.sostenido()); }).join();
  EXPECT_TRUE(memoria.sostenido());
}

int veces(const std::string& texto, const std::string& trozo) {
  int n = 0;
  for (size_t i = texto.find(trozo); i != std::string::npos; i = texto.find(trozo, i + 1)) ++n;
  return n;
}

// On air a broken rule is one line on standard error, with its place, and the program goes on; a
// rule broken on every block is told once.
TEST(ReglasHilos, EnLaEmisoraUnaReglaRotaSeDiceUnaVezConDondeYSeSigue) {
  ReglasComoEnLaEmisora emisora;
  int seguidas = 0;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    ORQUIL_REGLA(i < 0, "regla de prueba que se rompe en cada vuelta");
    ORQUIL_REGLA(i != 1, "regla de prueba que se rompe en la segunda vuelta");
    ++seguidas;
  }
  const std::string dicho = testing::internal::GetCapturedStderr();
  EXPECT_EQ(seguidas, 3);
  EXPECT_EQ(veces(dicho, "[ORQUIL] Regla de hilos rota: regla de prueba que se rompe en cada vuelta"), 1) << dicho;
  EXPECT_EQ(veces(dicho, "[ORQUIL] Regla de hilos rota: regla de prueba que se rompe en la segunda vuelta"), 1)
      << dicho;
  EXPECT_EQ(veces(dicho, "reglas_hilos_test.cpp:"), 2) << dicho;
}

// The places locks nest in: in order they nest, out of order (or two of one place) the rule breaks
// before the wait, so a deadlock in the making is named instead of hanging.
TEST(OrdenCerrojosDeathTest, UnCerrojoTomadoFueraDeOrdenSeNombra) {
  if (!reglas_hilos_vivas()) GTEST_SKIP() << "reglas de hilos no juzgadas en este proceso";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Cerrojo conexion(OrdenCerrojo::Conexion), nucleo(OrdenCerrojo::NucleoServidor), otra(OrdenCerrojo::Conexion);
  Cerrojo memoria(OrdenCerrojo::Memoria), sin_lugar;
  {
    CerrojoTomado a(conexion);
    CerrojoTomado b(sin_lugar);
    CerrojoTomado c(nucleo);
    CerrojoTomado d(memoria);
  }
  // Let go out of the order taken, the rest are still known.
  nucleo.lock();
  memoria.lock();
  nucleo.unlock();
  EXPECT_DEATH(conexion.lock(), "Regla de hilos rota: el cerrojo de conexión se toma con el de memoria en mano");
  memoria.unlock();
  EXPECT_DEATH(
      {
        CerrojoTomado a(conexion);
        CerrojoTomado b(otra);
      },
      "el cerrojo de conexión se toma con el de conexión en mano");
  EXPECT_DEATH(
      {
        CerrojoTomado a(memoria);
        CerrojoTomado b(nucleo);
      },
      "el cerrojo de núcleo del servidor se toma con el de memoria en mano");
  // Nothing of the above is left held on this thread.
  CerrojoTomado a(conexion);
  CerrojoTomado b(nucleo);
}

TEST(OrdenCerrojos, EnLaEmisoraUnCerrojoFueraDeOrdenSeDiceYSeToma) {
  ReglasComoEnLaEmisora emisora;
  Cerrojo memoria(OrdenCerrojo::Memoria), conexion(OrdenCerrojo::Conexion);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    CerrojoTomado a(memoria);
    CerrojoTomado b(conexion);
    EXPECT_TRUE(conexion.sostenido());
  }
  const std::string dicho = testing::internal::GetCapturedStderr();
  EXPECT_EQ(veces(dicho, "el cerrojo de conexión se toma con el de memoria en mano"), 1) << dicho;
}

// Breaks a rule in a process whose environment is `entorno` (set before anything reads it: the
// environment is read at the first rule judged), and, if the process is still there, ends it with 0.
[[noreturn]] void romper_una_regla_con(const std::vector<std::pair<const char*, const char*>>& entorno) {
  for (auto [k, v] : entorno) v ? setenv(k, v, 1) : unsetenv(k);
  ORQUIL_REGLA(entorno.empty(), "regla de prueba rota con el entorno dado");
  std::exit(0);
}

// Only the switch that says so stops the process on a broken rule. Its old name, which a station
// might export believing it turns the checks on (they always are), leaves the air running.
TEST(ReglasHilosDeathTest, SoloElInterruptorQueDiceAbortarDetieneElProceso) {
  if (!kReglasHilos) GTEST_SKIP() << "reglas de hilos no compiladas";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* abortar = detalle_reglas::kVariableAbortar;
  EXPECT_EQ(std::string(abortar), "ORQUIL_ABORTAR_EN_REGLA_ROTA");
  EXPECT_EXIT(romper_una_regla_con({{abortar, "1"}}), testing::KilledBySignal(SIGABRT),
              "Regla de hilos rota: regla de prueba rota con el entorno dado");
  for (const char* valor : {static_cast<const char*>(nullptr), "0", ""}) {
    SCOPED_TRACE(valor ? valor : "(sin la variable)");
    EXPECT_EXIT(romper_una_regla_con({{abortar, valor}, {"ORQUIL_REGLAS_HILOS", "1"}}), testing::ExitedWithCode(0),
                "Regla de hilos rota: regla de prueba rota con el entorno dado");
  }
}
}  // namespace
}  // namespace orquil::prueba

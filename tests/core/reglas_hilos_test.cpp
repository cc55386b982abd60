// The thread rules of the memories' loans, checked where they break.
#include <memory>
#include <mutex>
#include <thread>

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

}  // namespace
}  // namespace orquil::prueba

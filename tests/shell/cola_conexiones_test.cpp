// The server's connection threads: more start while every one is busy, up to the ceiling; those
// above the reserve end once idle; closing runs what was queued.
#include <atomic>
#include <future>

#include "apoyo.hpp"
#include "shell/cola_conexiones.hpp"

namespace orquil::prueba {
namespace {

using namespace std::chrono_literals;

TEST(ColaConexiones, CreceMientrasTodosEstanOcupadosYVuelveALaReserva) {
  ColaConexiones cola(2, 8, 50ms);
  std::promise<void> soltar;
  std::shared_future<void> soltado = soltar.get_future().share();
  std::atomic<int> empezadas{0}, hechas{0};
  // Ten connections held open at once: eight are served, two wait for a thread to free itself.
  for (int i = 0; i < 10; ++i)
    cola.enqueue([&] {
      ++empezadas;
      soltado.wait();
      ++hechas;
    });
  EXPECT_TRUE(esperar([&] { return empezadas == 8; }, 10000)) << empezadas;
  EXPECT_EQ(cola.hilos(), 8u);
  soltar.set_value();
  EXPECT_TRUE(esperar([&] { return hechas == 10; }, 10000)) << hechas;
  EXPECT_TRUE(esperar([&] { return cola.hilos() == 2; }, 10000)) << cola.hilos();
  // The reserve takes the next one without a new thread.
  std::atomic<bool> otra{false};
  cola.enqueue([&] { otra = true; });
  EXPECT_TRUE(esperar([&] { return otra.load(); }, 10000));
  EXPECT_EQ(cola.hilos(), 2u);
}

TEST(ColaConexiones, AlCerrarTerminaLoEncoladoYNoQuedanHilos) {
  std::atomic<int> hechas{0};
  {
    ColaConexiones cola(1, 1, 30s);
    for (int i = 0; i < 5; ++i)
      cola.enqueue([&] {
        std::this_thread::sleep_for(2ms);
        ++hechas;
      });
    cola.shutdown();
    EXPECT_EQ(hechas, 5);
    EXPECT_EQ(cola.hilos(), 0u);
  }
  EXPECT_EQ(hechas, 5);
}

}  // namespace
}  // namespace orquil::prueba

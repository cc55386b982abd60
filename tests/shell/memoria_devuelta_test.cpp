// Memory goes back to the system where it was held. A trim of every memory pool takes each pool's
// lock in turn, the on-air output's among them, so a thread kept off the processor while it holds
// one (an answer's thread is lowered) keeps the air waiting, and a trim on the on-air lane itself
// makes the fill choice wait for the whole process's memory: answers and connections never trim,
// and the one trim there is, after a batch of threads that end, runs on a thread of its own at the
// program's own priority.
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "core/prioridad_hilo.hpp"
#include "biblioteca_y_reporte.hpp"
#include "shell/servidor_en_proceso.hpp"

namespace {
std::atomic<int> g_recortes{0};
// Trims made by a thread below the air or on a lane other than the one they belong on.
std::atomic<int> g_recortes_fuera_de_lugar{0};
}  // namespace

// Every trim of this test program, whoever calls it, is counted on its way to the C library's.
extern "C" int malloc_trim(size_t relleno) noexcept {
  char nombre[16] = {};
  pthread_getname_np(pthread_self(), nombre, sizeof nombre);
  if (orquil::hilo_actual_bajado() || std::string(nombre) != "memoria") g_recortes_fuera_de_lugar.fetch_add(1);
  g_recortes.fetch_add(1);
  using Real = int (*)(size_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "malloc_trim"));
  return real ? real(relleno) : 0;
}

namespace orquil::prueba {
namespace {

// Whether a thread of this process bears `nombre`.
bool hay_hilo(const std::string& nombre) {
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(t.path() / "comm");
    std::string n;
    if (std::getline(f, n) && n == nombre) return true;
  }
  return false;
}

// Long answers sent in pieces (the song list, the commercial report), one at a time and several at
// once, so database connections are opened side by side and handed back over one another (the one
// left under the next gives its page cache back), and then every connection closed.
TEST(MemoriaDevuelta, NiLasRespuestasLargasNiLasConexionesQueSeCierranRecortanLaMemoriaDeTodos) {
  ContextoPrueba c;
  llenar_biblioteca_y_reporte(c.ctx->carpeta_datos(), 20000, 2000);
  const int antes = g_recortes.load();
  {
    ServidorEnProceso s(*c.ctx);
    const json reporte = {{"desde", "2000-01-01"}, {"hasta", "2100-01-01"}, {"clienteId", nullptr}, {"campanaId", nullptr}};
    for (int ronda = 0; ronda < 3; ++ronda) {
      std::vector<std::future<std::optional<json>>> a_la_vez;
      for (int k = 0; k < (ronda == 0 ? 1 : 4); ++k) {
        a_la_vez.push_back(s.pedir("obtener_biblioteca", json::object()));
        a_la_vez.push_back(s.pedir("reporte_comercial", reporte));
      }
      for (auto& f : a_la_vez) {
        auto r = f.get();
        ASSERT_TRUE(r && (*r)["ok"] == true) << (r ? r->dump().substr(0, 300) : "sin respuesta");
      }
    }
    // An answer's thread goes on a moment after its client has read the end.
    EXPECT_TRUE(esperar([] { return !hay_hilo("piezas"); }, 30000)) << "un hilo de respuesta sigue vivo";
  }
  cerrar_base(c.ctx->carpeta_datos(), std::chrono::seconds(5));
  EXPECT_EQ(g_recortes.load() - antes, 0) << "recortes de la memoria de todo el proceso";
}

// An import's workers end with it and leave their pools behind, freed but resident: once it is
// done, every pool's free pages go back, once for the batch, from the station's thread for it, at
// the program's own priority.
TEST(MemoriaDevuelta, TrasUnaImportacionLosPoolsDeSusHilosSeDevuelvenFueraDelAire) {
  ContextoPrueba c;
  const auto dir = c.carpeta.ruta() / "nuevos";
  std::filesystem::create_directories(dir);
  for (int tanda = 0; tanda < 2; ++tanda) {
    const int antes = g_recortes.load();
    std::vector<std::string> rutas;
    for (int i = 0; i < 4; ++i) {
      rutas.push_back((dir / ("t" + std::to_string(tanda) + "-" + std::to_string(i) + ".wav")).string());
      escribir_wav(rutas.back(), tono(1, 300 + 40 * i, 0.5, 1, 22050), 1, 22050);
    }
    ASSERT_EQ(c.ok("importar_rutas", {{"rutas", rutas}}).size(), rutas.size());
    EXPECT_TRUE(esperar([&] { return g_recortes.load() > antes; }, 30000)) << "tanda " << tanda;
  }
  EXPECT_EQ(g_recortes_fuera_de_lugar.load(), 0) << "recortes bajados de prioridad o fuera del hilo «memoria»";
}

}  // namespace
}  // namespace orquil::prueba

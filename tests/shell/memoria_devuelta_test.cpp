// Memory goes back to the system where it was held, never by a trim of every memory pool: the C
// library's trim takes each pool's lock in turn, the on-air output's among them, so a thread kept
// off the processor while it holds one (an answer's thread is lowered) keeps the air waiting, and a
// trim on the on-air lane itself makes the fill choice wait for the whole process's memory.
#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "apoyo.hpp"
#include "biblioteca_y_reporte.hpp"
#include "shell/servidor_en_proceso.hpp"

namespace {
std::atomic<int> g_recortes{0};
}  // namespace

// Every trim of this test program, whoever calls it, is counted on its way to the C library's.
extern "C" int malloc_trim(size_t relleno) noexcept {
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

}  // namespace
}  // namespace orquil::prueba

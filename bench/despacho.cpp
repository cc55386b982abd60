// A small command (obtener_config_app, which opens the database) through the dispatcher in this
// process, and the same command as a server-mode round trip over loopback (goal: 99 in 100 answered
// within 3 ms).
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "core/base.hpp"
#include "core/despacho.hpp"
#include "shell/app.hpp"

using namespace orquil;

namespace {


// Calls ejecutar_comando directly on a context built here, so no HTTP or socket cost enters the
// figure; the setup stays before the loop and is not timed.
void BM_ComandoEnProceso(benchmark::State& st) {
  auto carpeta = carpeta_temporal();
  auto ctx = crear_contexto(carpeta, std::make_shared<HubEventos>());
  preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>());
  // Names the same key that is saved just below, before timing starts.
  json args = {{"clave", "botonera"}};
  (void)ejecutar_comando(*ctx, "guardar_config_app", json{{"clave", "botonera"}, {"valor", "{}"}});
  for (auto _ : st) {
    auto r = ejecutar_comando(*ctx, "obtener_config_app", args);
    if (!r) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_ComandoEnProceso)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Only the database open with its schema check, for comparison.
void BM_AbrirBase(benchmark::State& st) {
  // One open is done before the loop so that first-time work on the new folder is not counted.
  auto carpeta = carpeta_temporal();
  (void)abrir_base(carpeta);
  for (auto _ : st) {
    auto bd = abrir_base(carpeta);
    // The result dies at the end of each pass, so its destruction is timed along with the open.
    benchmark::DoNotOptimize(bd);
  }
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_AbrirBase)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ComandoPorServidor(benchmark::State& st) {
  auto carpeta = carpeta_temporal();
  {
    // The inner block destroys the client and server before the folder is deleted.
    ServidorBench servidor(carpeta);
    auto c = servidor.cliente();
    // Keeps each round trip's time, because a percentile cannot be recovered from the library's
    // averages.
    metas::Vueltas v;
    for (auto _ : st)
      v.medir([&] {
        // Unlike the in-process case, nothing here saves the key first.
        auto r = servidor.pedir(c, "obtener_config_app", R"({"clave":"botonera"})");
        if (!r || r->status != 200) st.SkipWithError("sin respuesta");
      });
    st.counters["p99_ms"] = v.percentil(0.99);
    metas::como_maximo("comando pequeño por el servidor, percentil 99", v.percentil(0.99), 3.0, "ms");
  }
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_ComandoPorServidor)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()

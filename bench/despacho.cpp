// A small command (obtener_config_app, which opens the database) through the dispatcher in this
// process, and the same command as a server-mode round trip over loopback.
#include "apoyo_bench.hpp"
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


void BM_ComandoEnProceso(benchmark::State& st) {
  auto carpeta = carpeta_temporal();
  auto ctx = crear_contexto(carpeta, std::make_shared<HubEventos>());
  preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>());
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
  auto carpeta = carpeta_temporal();
  (void)abrir_base(carpeta);
  for (auto _ : st) {
    auto bd = abrir_base(carpeta);
    benchmark::DoNotOptimize(bd);
  }
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_AbrirBase)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ComandoPorServidor(benchmark::State& st) {
  auto carpeta = carpeta_temporal();
  int tubo[2];
  if (pipe(tubo) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(tubo[1], 1);
    setenv("ORQUIL_DATOS", carpeta.c_str(), 1);
    setenv("ORQUIL_AUDIO", "nulo", 1);
    execl(ORQUIL_BINARIO, ORQUIL_BINARIO, "--servidor", (char*)nullptr);
    _exit(127);
  }
  close(tubo[1]);
  FILE* f = fdopen(tubo[0], "r");
  char linea[512];
  if (!fgets(linea, sizeof linea, f)) std::abort();
  std::string url = linea;
  int puerto = std::stoi(url.substr(url.find("127.0.0.1:") + 10));
  std::string token = url.substr(url.find("?t=") + 3);
  token.erase(token.find_last_not_of("\r\n") + 1);
  httplib::Client c("127.0.0.1", puerto);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  httplib::Headers h{{"X-Orquil-Token", token}};
  for (auto _ : st) {
    auto r = c.Post("/api/cmd/obtener_config_app", h, R"({"clave":"botonera"})", "application/json");
    if (!r || r->status != 200) st.SkipWithError("sin respuesta");
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  fclose(f);
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_ComandoPorServidor)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

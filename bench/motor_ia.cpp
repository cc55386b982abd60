// The AI engine's own costs: the usage totals tested before every request over a year of rows, and
// one whole request against a provider on this machine that answers at once (so what is measured
// is ours: caps, settings, key opening, body, HTTP, reading, the usage row). Goals: the totals are
// read from the index by instant (a year of rows under 20 ms), and our share of a request stays
// under 20 ms.
#include "metas_bench.hpp"
#include <httplib.h>
#include <sodium.h>

#include <cstdlib>
#include <thread>

#include "ai/limites_ia.hpp"
#include "ai/motor_ia.hpp"
#include "apoyo_bench.hpp"
#include "core/base.hpp"
#include "core/rutinas.hpp"
#include "core/sellado.hpp"

namespace {

using namespace orquil;

constexpr int64_t kDia = 86'400'000;

void BM_GastoDeUnAnio(benchmark::State& estado) {
  const auto carpeta = carpeta_temporal();
  setenv("XDG_CONFIG_HOME", (carpeta / "config").c_str(), 1);
  const int64_t ahora = ahora_ms();
  {
    auto bd = abrir_base(carpeta / "datos").valor();
    Transaccion t(bd);
    auto s = bd.preparar(
        "INSERT INTO ia_uso (ts_ms, proveedor, modelo, tokens_entrada, tokens_salida, costo, origen) VALUES (?1, "
        "'anthropic', 'claude-haiku-4-5', 900, 150, 0.0016, 'chat')");
    for (int64_t i = 0; i < 110'000; ++i) {
      s.reiniciar();
      s.bind(1, ahora - (i * 365 * kDia) / 110'000);
      s.ejecutar();
    }
    t.confirmar();
  }
  auto bd = abrir_base(carpeta / "datos").valor();
  metas::Vueltas v;
  for (auto _ : estado) v.medir([&] { benchmark::DoNotOptimize(calcular_gasto_ia(bd, ahora)); });
  metas::como_maximo("gasto de IA sobre un año de pedidos", v.mediana(), 20, "ms");
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_GastoDeUnAnio)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_LlamarIAContraUnProveedorInstantaneo(benchmark::State& estado) {
  const auto carpeta = carpeta_temporal();
  setenv("XDG_CONFIG_HOME", (carpeta / "config").c_str(), 1);
  setenv("no_proxy", "127.0.0.1", 1);
  httplib::Server s;
  const std::string respuesta =
      R"({"content":[{"type":"text","text":"OK"}],"usage":{"input_tokens":20,"output_tokens":2}})";
  s.Post("/v1/messages", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(respuesta, "application/json");
  });
  const int puerto = s.bind_to_any_port("127.0.0.1");
  std::thread hilo([&] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::yield();
  setenv("ORQUIL_IA_URL_ANTHROPIC", ("http://127.0.0.1:" + std::to_string(puerto) + "/v1").c_str(), 1);
  {
    auto bd = abrir_base(carpeta / "datos").valor();
    (void)guardar_clave_sellada(bd, "anthropic_api_key", "sk-bench");
    guardar_config(bd, "ia_limites", R"({"dolaresDia":0,"dolaresMes":0,"pedidosDia":0})");
  }
  PedidoIA p;
  p.sistema = "Eres el asistente de la emisora.";
  p.mensajes = {MensajeIA{"user", "Responde solo: OK", {}, ""}};
  p.max_tokens = 16;
  p.origen = "prueba";
  metas::Vueltas v;
  for (auto _ : estado)
    v.medir([&] {
      auto r = llamar_ia(carpeta / "datos", p);
      if (!r) estado.SkipWithError(r.error().c_str());
    });
  metas::como_maximo("un pedido de IA contra un proveedor instantáneo", v.mediana(), 20, "ms");
  s.stop();
  hilo.join();
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_LlamarIAContraUnProveedorInstantaneo)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()

// The history of one account with half a million rows: reading the newest 500 must stay a short
// walk of the (cuenta, id) index, whatever the table holds.
#include "apoyo_bench.hpp"
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/base.hpp"
#include "core/despacho.hpp"
#include "shell/app.hpp"
#include "streaming/historial_streaming.hpp"

using namespace orquil;

namespace {

void BM_HistorialStreaming500de500000(benchmark::State& st) {
  auto carpeta = carpeta_temporal();
  {
    auto bd = abrir_base(carpeta).valor();
    asegurar_tabla_eventos_streaming(bd);
    bd.lote("BEGIN");
    auto ins = bd.preparar(
        "INSERT INTO streaming_eventos (cuenta, fecha, tipo, mensaje, duracion_seg) VALUES (?1, ?2, 'conectado', "
        "'Conectado a radio.test:8000 (128 kbps)', 0)");
    for (int i = 0; i < 500000; ++i) {
      ins.bind(1, i % 10 == 0 ? "otra" : "cuenta-1").bind(2, std::to_string(1700000000 + i));
      ins.ejecutar();
      ins.reiniciar();
    }
    bd.lote("COMMIT");
  }
  auto ctx = crear_contexto(carpeta, std::make_shared<HubEventos>());
  preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>(), false);
  json args = {{"cuenta", "cuenta-1"}, {"limite", 500}};
  for (auto _ : st) {
    auto r = ejecutar_comando(*ctx, "obtener_eventos_streaming", args);
    if (!r || r->size() != 500) st.SkipWithError("no answer");
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_HistorialStreaming500de500000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();

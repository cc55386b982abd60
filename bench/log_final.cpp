// The final log at a station's size: saving and validating a 400-item day against 50,000 songs and
// a year of plays, and listing 60 stored logs of 400 items.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "metas_bench.hpp"
#include "programa_bench.hpp"
#include "core/base.hpp"
#include "core/despacho.hpp"
#include "core/rutinas.hpp"
#include "scheduling/candidatos.hpp"
#include "shell/app.hpp"

using namespace orquil;

namespace {

constexpr int kCanciones = 50000;

struct Estacion : ProgramaBench {
  Estacion() {
    auto bd = abrir_base(*ctx);
    Transaccion tx(*bd);
    auto cancion = bd->preparar(
        "INSERT INTO canciones (ruta, titulo, artista, album, duracion, categoria_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (int i = 1; i <= kCanciones; ++i) {
      cancion.reiniciar();
      cancion.bind_todos("/m/" + std::to_string(i) + ".mp3", "Canción " + std::to_string(i),
                         "Artista " + std::to_string(i % 4000), "Álbum " + std::to_string(i % 9000), 200.0 + i % 60,
                         int64_t(1 + i % 10));
      cancion.ejecutar();
    }
    // A year of plays, about 600 a day, up to now.
    auto play = bd->preparar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id) VALUES ('2026-01-01', '00:00:00', ?1, 't', ?2, 'Música', 'cancion', 'auto', ?3)");
    const int64_t ahora = ahora_ms();
    for (int i = 0; i < 220000; ++i) {
      play.reiniciar();
      play.bind_todos(ahora - int64_t(i) * 143000, "Artista " + std::to_string(i % 4000), int64_t(1 + (i * 7919) % kCanciones));
      play.ejecutar();
    }
    tx.confirmar();
  }
};

json dia(int n) {
  json items = json::array();
  for (int i = 0; i < n; ++i)
    items.push_back({{"hora", ""},
                     {"bloque_hora", i * 24 / n},
                     {"titulo", "Canción"},
                     {"artista", "Artista"},
                     {"categoria", "Música"},
                     {"tipo", "cancion"},
                     {"cancion_id", 1 + (i * 131) % kCanciones},
                     {"duracion", 215.5}});
  return items;
}

Estacion& estacion() {
  static Estacion e;
  return e;
}

// Saving validates the day: it costs no more than twice the library load a validation needs.
void BM_GuardarLogFinal(benchmark::State& st) {
  Estacion& e = estacion();  // built before the timing starts
  json args = {{"fecha", dias_a_fecha(ahora_ms() / 86400000 + 1)}, {"items", dia(400)}, {"offsetMin", -300}};
  metas::Vueltas v;
  for (auto _ : st) {
    v.empezar();
    auto r = ejecutar_comando(*e.ctx, "guardar_log_final", args);
    v.parar();
    if (!r) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  metas::guardar_referencia("guardar", v.mediana());
}
BENCHMARK(BM_GuardarLogFinal)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ValidarLogFinal(benchmark::State& st) {
  const std::string fecha = dias_a_fecha(ahora_ms() / 86400000 + 1);
  (void)ejecutar_comando(*estacion().ctx, "guardar_log_final", json{{"fecha", fecha}, {"items", dia(400)}});
  json args = {{"fecha", fecha}, {"offsetMin", -300}};
  metas::Vueltas v;
  for (auto _ : st) {
    v.empezar();
    auto r = ejecutar_comando(*estacion().ctx, "validar_log_final", args);
    v.parar();
    if (!r) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  metas::guardar_referencia("validar", v.mediana());
}
BENCHMARK(BM_ValidarLogFinal)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The part of a validation that is the library load, for comparison.
// Saving and validating a day cost at most twice this load: the checks of 400 items stay small.
void BM_SoloCargarCandidatos(benchmark::State& st) {
  Estacion& e = estacion();
  metas::Vueltas v;
  for (auto _ : st) {
    v.empezar();
    auto bd = abrir_base(*e.ctx);
    auto r = cargar_candidatos(*bd, ahora_ms());
    benchmark::DoNotOptimize(r);
    v.parar();
  }
  for (const char* que : {"guardar", "validar"})
    if (auto ms = metas::referencia_de(que))
      metas::como_maximo(std::string(que) + "_log_final de 400 elementos / cargar las candidatas", *ms / v.mediana(), 2.0,
                         "×");
}
BENCHMARK(BM_SoloCargarCandidatos)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ListarLogsFinales(benchmark::State& st) {
  auto carpeta = carpeta_temporal();
  auto ctx = crear_contexto(carpeta, std::make_shared<HubEventos>());
  preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>());
  {
    auto bd = abrir_base(*ctx);
    const std::string items = a_texto(dia(400));
    for (int d = 0; d < 60; ++d)
      bd->ejecutar("INSERT INTO logs_finales (fecha, generado_ms, items, resumen) VALUES (?1, 1, ?2, '[]')",
                   dias_a_fecha(20000 + d), items);
  }
  // The reference: the sqlite3 program writing the same rows as JSON.
  const double referencia = metas::ms_sqlite3(carpeta, "SELECT fecha, editado, items, COALESCE(aprobado, 0) FROM logs_finales ORDER BY fecha DESC LIMIT 60");
  metas::Vueltas v;
  for (auto _ : st) {
    v.empezar();
    auto r = ejecutar_comando(*ctx, "listar_logs_finales", json::object());
    v.parar();
    if (!r) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  metas::como_maximo("listar 60 logs finales de 400 elementos / sqlite3 -json de sus filas", v.mediana() / referencia,
                     1.0, "×");
  ctx.reset();
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_ListarLogsFinales)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()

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

// The library load a validation needs, read whole as a fresh start does: what saving and
// validating a day are held against, timed in turn with them.
void cargar_candidatas(Estacion& e) {
  auto bd = abrir_base(*e.ctx);
  auto r = cargar_candidatos(*bd, ahora_ms());
  benchmark::DoNotOptimize(r);
}

// `comando` on a 400-item day, in turn with the load; with `editada`, one song's priority is changed
// before each call, as the page's editor, an analysis or an import change songs all day. Saving and
// validating cost at most twice the load: the checks of 400 items stay small.
void comando_de_un_dia(benchmark::State& st, const std::string& comando, const json& args, bool editada) {
  Estacion& e = estacion();  // built before the timing starts
  auto bd = abrir_base(*e.ctx);
  metas::Intercaladas v;
  int64_t cancion = 1;
  for (auto _ : st) {
    if (editada)
      bd->ejecutar("UPDATE canciones SET prioridad = (COALESCE(prioridad, 1) + 1) % 3 WHERE id = ?1",
                   cancion = (cancion + 7919) % kCanciones + 1);
    v.medir(
        [&] {
          auto r = ejecutar_comando(*e.ctx, comando, args);
          if (!r) st.SkipWithError(r.error().c_str());
          benchmark::DoNotOptimize(r);
        },
        [&] { cargar_candidatas(e); });
  }
  st.counters["carga_ms"] = v.referencia.mediana();
  metas::como_maximo(
      comando + " de 400 elementos" + (editada ? " tras editar una canción" : "") + " / cargar las candidatas", v, 2.0);
}

// Each day's command on the library as it stands and after an edit, five runs of each.
void con_y_sin_edicion(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->ArgName("editada")->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

void BM_GuardarLogFinal(benchmark::State& st) {
  json args = {{"fecha", dias_a_fecha(ahora_ms() / 86400000 + 1)}, {"items", dia(400)}, {"offsetMin", -300}};
  comando_de_un_dia(st, "guardar_log_final", args, st.range(0) != 0);
}
BENCHMARK(BM_GuardarLogFinal)->Apply(con_y_sin_edicion);

void BM_ValidarLogFinal(benchmark::State& st) {
  const std::string fecha = dias_a_fecha(ahora_ms() / 86400000 + 1);
  (void)ejecutar_comando(*estacion().ctx, "guardar_log_final", json{{"fecha", fecha}, {"items", dia(400)}});
  comando_de_un_dia(st, "validar_log_final", json{{"fecha", fecha}, {"offsetMin", -300}}, st.range(0) != 0);
}
BENCHMARK(BM_ValidarLogFinal)->Apply(con_y_sin_edicion);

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
  // The reference: the sqlite3 program writing the same rows as JSON, timed in turn with the
  // command; a fresh program's first listing apart from the rest.
  auto referencia = [&] {
    metas::ms_sqlite3_una_vez(
        carpeta, "SELECT fecha, editado, items, COALESCE(aprobado, 0) FROM logs_finales ORDER BY fecha DESC LIMIT 60");
  };
  auto listar = [&](Contexto& c) {
    auto r = ejecutar_comando(c, "listar_logs_finales", json::object());
    if (!r) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  };
  metas::Intercaladas primera, v;
  for (int k = 0; k < 3; ++k) {
    auto otro = crear_contexto(carpeta, std::make_shared<HubEventos>());
    preparar_aplicacion(*otro, std::make_shared<MedidorSilencio>());
    primera.medir([&] { listar(*otro); }, referencia);
  }
  for (auto _ : st) v.medir([&] { listar(*ctx); }, referencia);
  metas::como_maximo("listar 60 logs finales de 400 elementos / sqlite3 -json de sus filas", v, 1.0);
  metas::como_maximo("listar 60 logs finales de 400 elementos, primera vez del programa / sqlite3 -json de sus filas",
                     primera, 1.0);
  ctx.reset();
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_ListarLogsFinales)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()

// The commercial traffic on a busy station: 300 campaigns (50 of them running to 2999) holding
// 5,000 spots, and a year of play history (~150,000 plays, half of them music). Goals: progress
// under 100 ms, the context under 50 ms, 48 breaks of today under 50 ms, a 31-day report under
// 100 ms, and a generated day's 24 breaks under 5 ms. A year's report on a year of 400,000 plays,
// half of them spots, costs at most half of its history query run alone by the sqlite3 program,
// timed in turn with it: a fresh server's first report and one after a spot was played too.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include "core/base.hpp"
#include "core/json.hpp"
#include "core/memorias_base.hpp"
#include "core/rutinas.hpp"
#include "traffic/cortes.hpp"
#include "traffic/estado_campanas.hpp"
#include "traffic/reporte_comercial.hpp"

namespace {

using namespace orquil;

constexpr int64_t kCampanas = 300, kCorriendo = 50, kSpots = 5000, kMusica = 5000, kPlays = 150000;
const int64_t kHoy = *fecha_a_dias("2026-12-14");
const int64_t kAhora = kHoy * 86400000 + 12 * 3600000;

struct EmisoraOcupada {
  explicit EmisoraOcupada(int64_t plays = kPlays) : carpeta(carpeta_temporal()), bd(std::move(abrir_base(carpeta).valor())) {
    // The program's commands read through their context's connection, which keeps the memories.
    bd.usar_memorias(std::make_shared<MemoriasBase>());
    Transaccion tx(bd);
    for (int64_t c = 1; c <= 30; ++c) bd.ejecutar("INSERT INTO clientes (id, nombre) VALUES (?1, ?2)", c, "Cliente " + std::to_string(c));
    {
      auto s = bd.preparar("INSERT INTO canciones (id, ruta, titulo, artista, duracion) VALUES (?1, ?2, ?3, 'A', ?4)");
      for (int64_t i = 1; i <= kSpots + kMusica; ++i) {
        s.reiniciar();
        s.bind_todos(i, "/m/" + std::to_string(i) + ".mp3", "Canción " + std::to_string(i), i <= kSpots ? 20.0 + i % 25 : 200.0);
        s.ejecutar();
      }
    }
    auto spots_de = kSpots / kCampanas;
    auto audio = bd.preparar("INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES (?1, ?2, ?3)");
    for (int64_t c = 1; c <= kCampanas; ++c) {
      const bool corre = c <= kCorriendo;
      bd.ejecutar(
          "INSERT INTO campanas (id, cliente_id, nombre, fecha_inicio, fecha_fin, hora_desde, hora_hasta, por_dia, total) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
          c, 1 + c % 30, "Campaña " + std::to_string(c), corre ? "2026-01-01" : "2025-12-15",
          corre ? "2999-12-31" : dias_a_fecha(kHoy - 300 + c), c % 3 ? 6 : 0, c % 3 ? 22 : 24, c % 4 ? 10 : 0,
          c % 5 ? 0 : 5000);
      for (int64_t k = 0; k < spots_de + (c <= kSpots % kCampanas ? 1 : 0); ++k) {
        audio.reiniciar();
        audio.bind_todos(c, 1 + (c - 1) + k * kCampanas, k);
        audio.ejecutar();
      }
    }
    auto play = bd.preparar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id, duracion) VALUES (?1, ?2, ?3, 'x', '', '', 'cancion', 'auto', ?4, 30.0)");
    for (int64_t i = 0; i < plays; ++i) {
      const int64_t dia = kHoy - 365 + i * 365 / plays;
      play.reiniciar();
      play.bind_todos(dias_a_fecha(dia), "10:00:00", i, 1 + (i * 7919) % (kSpots + kMusica));
      play.ejecutar();
    }
    tx.confirmar();
  }
  ~EmisoraOcupada() { std::filesystem::remove_all(carpeta); }
  std::filesystem::path carpeta;
  Bd bd;
};

EmisoraOcupada& emisora() {
  static EmisoraOcupada e;
  return e;
}

void BM_ObtenerCampanas(benchmark::State& estado) {
  auto& e = emisora();
  metas::Vueltas v;
  for (auto _ : estado)
    v.medir([&] {
      auto r = calcular_estado_campanas(e.bd, 0, kAhora);
      if (!r) estado.SkipWithError(r.error().c_str());
      benchmark::DoNotOptimize(serializar_campanas(*r));
    });
  metas::como_maximo("progreso de 300 campañas", v.mediana(), 100, "ms");
}
BENCHMARK(BM_ObtenerCampanas)->Unit(benchmark::kMillisecond);

void BM_CargarContextoComercial(benchmark::State& estado) {
  auto& e = emisora();
  metas::Vueltas v;
  for (auto _ : estado)
    v.medir([&] {
      auto r = cargar_contexto_comercial(e.bd);
      if (!r) estado.SkipWithError(r.error().c_str());
      benchmark::DoNotOptimize(r);
    });
  metas::como_maximo("contexto comercial", v.mediana(), 50, "ms");
}
BENCHMARK(BM_CargarContextoComercial)->Unit(benchmark::kMillisecond);

void BM_ArmarCortesHoy48(benchmark::State& estado) {
  auto& e = emisora();
  e.bd.ejecutar("INSERT OR IGNORE INTO plantillas_corte (id, nombre, duracion_max_seg, max_comerciales) VALUES (1, 'Tanda', 180, 6)");
  std::vector<int64_t> horas;
  for (int64_t i = 0; i < 48; ++i) horas.push_back(i * 1800);
  metas::Vueltas v;
  for (auto _ : estado)
    v.medir([&] {
      auto r = armar_cortes_hoy(e.bd, 1, horas, 0, kAhora);
      if (!r) estado.SkipWithError(r.error().c_str());
      benchmark::DoNotOptimize(r);
    });
  metas::como_maximo("48 tandas de hoy", v.mediana(), 50, "ms");
}
BENCHMARK(BM_ArmarCortesHoy48)->Unit(benchmark::kMillisecond);

void BM_ReporteComercial31Dias(benchmark::State& estado) {
  auto& e = emisora();
  const std::string desde = dias_a_fecha(kHoy - 30), hasta = dias_a_fecha(kHoy);
  metas::Vueltas v;
  for (auto _ : estado)
    v.medir([&] {
      auto r = armar_reporte_comercial(e.bd, desde, hasta, std::nullopt, std::nullopt);
      if (!r) estado.SkipWithError(r.error().c_str());
      benchmark::DoNotOptimize(texto_reporte_comercial(*r));
    });
  metas::como_maximo("reporte comercial de 31 días", v.mediana(), 100, "ms");
}
BENCHMARK(BM_ReporteComercial31Dias)->Unit(benchmark::kMillisecond);

// The generator's share: one context for the day, 24 breaks filled from it.
void BM_CortesDeUnDiaGenerado(benchmark::State& estado) {
  auto& e = emisora();
  e.bd.ejecutar("INSERT OR IGNORE INTO plantillas_corte (id, nombre, duracion_max_seg, max_comerciales) VALUES (1, 'Tanda', 180, 6)");
  auto ctx = cargar_contexto_comercial(e.bd);
  auto canciones = cargar_canciones_log(e.bd);
  const std::string fecha = dias_a_fecha(kHoy + 1);
  metas::Vueltas v;
  for (auto _ : estado) {
    estado.PauseTiming();
    ContextoComercial copia = *ctx;
    estado.ResumeTiming();
    v.medir([&] {
      for (int64_t h = 0; h < 24; ++h)
        benchmark::DoNotOptimize(llenar_corte(copia, *canciones, 1, fecha, h * 3600 + 1800, h, "Clock"));
    });
  }
  metas::como_maximo("24 tandas de un día generado", v.mediana(), 5, "ms");
}
BENCHMARK(BM_CortesDeUnDiaGenerado)->Unit(benchmark::kMicrosecond);

// A whole year's report through the command, as the page asks for it from the server, timed in
// turn with the report's own history query run by the sqlite3 program on the same file. With
// `emitida`, a spot's play is added before each report, as the air adds them all day. Each new
// server's first report, which finds the history as a fresh start does, is timed apart against the
// same query.
void BM_ReporteComercialDeUnAnio(benchmark::State& estado) {
  static EmisoraOcupada e(400000);
  const bool emitida = estado.range(0) != 0;
  const std::string desde = dias_a_fecha(kHoy - 365), hasta = dias_a_fecha(kHoy);
  const std::string consulta =
      "SELECT fecha, hora, titulo, cancion_id, duracion FROM historial_reproduccion WHERE cancion_id IS NOT NULL AND "
      "fecha >= '" +
      desde + "' AND fecha <= '" + hasta + "' ORDER BY timestamp";
  auto referencia = [&] { metas::ms_sqlite3_una_vez(e.carpeta, consulta, "-list"); };
  const std::string args =
      a_texto(json{{"desde", desde}, {"hasta", hasta}, {"clienteId", nullptr}, {"campanaId", nullptr}});
  auto reporte_de = [&](const ServidorBench& servidor, httplib::Client& cliente) {
    auto [codigo, bytes] = servidor.pedir_y_descartar(cliente, "reporte_comercial", args);
    if (codigo != 200 || bytes < 1000000) estado.SkipWithError("sin reporte");
  };
  const metas::Intercaladas primera = primeras_llamadas(e.carpeta, 3, reporte_de, referencia);
  metas::Intercaladas v;
  ServidorBench servidor(e.carpeta);
  auto cliente = servidor.cliente();
  reporte_de(servidor, cliente);
  int64_t spot = 0;
  const double cpu0 = servidor.cpu();
  for (auto _ : estado) {
    if (emitida) {
      ++spot;
      e.bd.ejecutar(
          "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
          "cancion_id, duracion) VALUES (?1, '12:00:00', ?2, 'x', '', '', 'cancion', 'auto', ?3, 30.0)",
          dias_a_fecha(kHoy), kAhora + spot * 1000, 1 + spot % kSpots);
    }
    v.medir([&] { reporte_de(servidor, cliente); }, referencia);
  }
  estado.counters["cpu_servidor_ms"] = (servidor.cpu() - cpu0) * 1000 / double(estado.iterations());
  estado.counters["sqlite3_ms"] = v.referencia.mediana();
  estado.counters["razon_sqlite3"] = v.razon();
  estado.counters["primera_razon"] = primera.razon();
  if (emitida) {
    metas::como_maximo("reporte comercial de un año tras emitirse una cuña / su consulta sola en sqlite3", v, 0.5);
    return;
  }
  metas::como_maximo("reporte comercial de un año (400.000 emisiones) / su consulta sola en sqlite3", v, 0.5);
  metas::como_maximo("reporte comercial de un año, primer pedido del servidor / su consulta sola en sqlite3", primera,
                     0.5);
}
BENCHMARK(BM_ReporteComercialDeUnAnio)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("emitida")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

ORQUIL_BENCH_MAIN()

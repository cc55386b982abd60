// The final-log generator at a station's size: 50,000 songs in 10 categories, a year of plays
// (about 150,000), every hour on a clock of 16 category picks and a commercial break, 20 campaigns.
// Generating a day (with its loads, picks and write apart), simulating and comparing 48 hours, and
// correcting a day whose every hour is more than a minute off. The whole day's command is measured
// on stations of 1,000 to 200,000 songs against the reference read: the sqlite3 program running
// the statements a fresh load of the generation runs, on the same file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include "programa_bench.hpp"
#include "core/base.hpp"
#include "core/despacho.hpp"
#include "core/rutinas.hpp"
#include "generacion/generacion_dia.hpp"
#include "shell/app.hpp"

using namespace orquil;

namespace {

constexpr int kCanciones = 50000;
constexpr int kCategorias = 10;

struct Estacion : ProgramaBench {
  explicit Estacion(int canciones) {
    auto bd = abrir_base(*ctx);
    Transaccion tx(*bd);
    std::vector<int64_t> categorias;
    for (int k = 0; k < kCategorias; ++k) {
      bd->ejecutar("INSERT INTO categorias (nombre, clase) VALUES (?1, 'musica')", "Banco " + std::to_string(k));
      categorias.push_back(bd->ultimo_id());
    }
    bd->ejecutar("INSERT INTO categorias (nombre, clase) VALUES ('Cuñas', 'comercial')");
    const int64_t cunas = bd->ultimo_id();
    auto cancion = bd->preparar(
        "INSERT INTO canciones (ruta, titulo, artista, album, duracion, categoria_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    for (int i = 1; i <= canciones; ++i) {
      cancion.reiniciar();
      cancion.bind_todos("/m/" + std::to_string(i) + ".mp3", "Canción " + std::to_string(i),
                         "Artista " + std::to_string(i % 4000), "Álbum " + std::to_string(i % 9000), 170.0 + i % 90,
                         categorias[i % kCategorias]);
      cancion.ejecutar();
    }
    // A year of plays, about 410 a day, up to now.
    auto play = bd->preparar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id) VALUES ('2026-01-01', '00:00:00', ?1, 't', ?2, 'Música', 'cancion', 'auto', ?3)");
    const int64_t ahora = ahora_ms();
    for (int i = 0; i < 150000; ++i) {
      play.reiniciar();
      play.bind_todos(ahora - int64_t(i) * 210000, "Artista " + std::to_string(i % 4000),
                      int64_t(1 + (i * 7919) % canciones));
      play.ejecutar();
    }
    // 20 campaigns of two spots each, and a break of at most four spots.
    bd->ejecutar("INSERT INTO clientes (nombre) VALUES ('Cliente')");
    const int64_t cliente = bd->ultimo_id();
    for (int k = 0; k < 20; ++k) {
      bd->ejecutar("INSERT INTO campanas (cliente_id, nombre, fecha_inicio, fecha_fin) VALUES (?1, ?2, '2020-01-01', "
                   "'2999-12-31')",
                   cliente, "Campaña " + std::to_string(k));
      const int64_t campana = bd->ultimo_id();
      for (int a = 0; a < 2; ++a) {
        cancion.reiniciar();
        cancion.bind_todos("/c/" + std::to_string(k) + "-" + std::to_string(a) + ".mp3", "Cuña", "Cliente", nullptr,
                           30.0, cunas);
        cancion.ejecutar();
        bd->ejecutar("INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES (?1, ?2, ?3)", campana,
                     bd->ultimo_id(), a);
      }
    }
    bd->ejecutar("INSERT INTO plantillas_corte (nombre, max_comerciales) VALUES ('Tanda', 4)");
    const int64_t tanda = bd->ultimo_id();
    bd->ejecutar("INSERT INTO clocks (nombre, objetivo_min, relleno_categoria_id) VALUES ('Hora', 60, ?1)",
                 categorias[0]);
    const int64_t clock = bd->ultimo_id();
    for (int e = 0; e < 17; ++e) {
      if (e == 8)
        bd->ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, corte_id) VALUES (?1, ?2, 'corte', ?3)", clock,
                     e, tanda);
      else
        bd->ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, categoria_id) VALUES (?1, ?2, 'categoria', ?3)",
                     clock, e, categorias[e % kCategorias]);
    }
    for (int d = 0; d < 7; ++d)
      for (int h = 0; h < 24; ++h)
        bd->ejecutar("INSERT INTO rejilla_semana (dia, hora, clock_id) VALUES (?1, ?2, ?3)", d, h, clock);
    tx.confirmar();
  }
};

Estacion& estacion(int canciones = kCanciones) {
  static std::map<int, std::unique_ptr<Estacion>> estaciones;
  auto& e = estaciones[canciones];
  if (!e) e = std::make_unique<Estacion>(canciones);
  return *e;
}

// What a fresh load of the generation reads: the rotation candidates, the week's plays per song,
// the recent plays and the song pool.
const char* const kLecturaDeReferencia =
    "SELECT c.id, c.titulo, c.artista, COALESCE(c.album, ''), "
    "MAX(1.0, COALESCE(c.mix_out, c.cue_out, c.duracion) - COALESCE(c.cue_in, 0)), COALESCE(c.prioridad, 1), "
    "COALESCE(c.uso, 'normal'), cat.separacion_min, c.categoria_id, COALESCE(cat.clase, 'musica') "
    "FROM canciones c LEFT JOIN categorias cat ON cat.id = c.categoria_id;"
    "SELECT cancion_id, COUNT(*) FROM historial_reproduccion WHERE timestamp >= (strftime('%s','now') - 604800) * 1000 "
    "AND tipo = 'cancion' AND cancion_id IS NOT NULL GROUP BY cancion_id;"
    "SELECT timestamp, cancion_id, artista FROM historial_reproduccion "
    "WHERE timestamp >= (strftime('%s','now') - 86400) * 1000 AND tipo = 'cancion' ORDER BY timestamp;"
    "SELECT c.id, c.ruta, c.titulo, c.artista, "
    "MAX(1.0, COALESCE(c.mix_out, c.cue_out, c.duracion) - COALESCE(c.cue_in, 0)), c.categoria_id, cat.nombre, "
    "cat.clase, COALESCE(c.uso, 'normal') FROM canciones c LEFT JOIN categorias cat ON cat.id = c.categoria_id";

std::string manana() { return dias_a_fecha(ahora_ms() / 86400000 + 1); }

// The command's median time, kept under `nombre` for the goals that compare with it.
double correr(benchmark::State& st, const std::string& comando, const json& args, const std::string& nombre) {
  Estacion& e = estacion();  // built before the timing starts
  metas::Vueltas v;
  for (auto _ : st) {
    v.empezar();
    auto r = ejecutar_comando(*e.ctx, comando, args);
    v.parar();
    if (!r) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  metas::guardar_referencia(nombre, v.mediana());
  return v.mediana();
}

// A whole day, the command as the page sends it, through the server, timed in turn with the
// reference read. With `editada`, one song's priority is changed before each day, as the page's
// editor, an analysis or an import change songs all day. Each new server's first day, which finds
// the library as a fresh start does, is timed apart against the same reference read.
void BM_GenerarLogFinal(benchmark::State& st) {
  const int n = int(st.range(0));
  const bool editada = st.range(1) != 0;
  Estacion& e = estacion(n);
  const std::string args = a_texto(json{{"fecha", manana()}, {"desdeHora", 0}, {"offsetMin", 0}});
  auto generar_en = [&](const ServidorBench& servidor, httplib::Client& cliente) {
    auto r = servidor.pedir(cliente, "generar_log_final", args);
    if (!r || r->status != 200 || r->body.find("\"ok\":true") == std::string::npos) st.SkipWithError("sin día");
  };
  auto referencia = [&] { metas::ms_sqlite3_una_vez(e.carpeta, kLecturaDeReferencia, "-list"); };
  // An odd number of first days, so their median is one of them and not the slower of two.
  const metas::Intercaladas primera = primeras_llamadas(e.carpeta, 3, generar_en, referencia);
  metas::Intercaladas v;
  ServidorBench servidor(e.carpeta);
  auto cliente = servidor.cliente();
  generar_en(servidor, cliente);
  auto bd = abrir_base(e.carpeta);
  int64_t cancion = 1;
  for (auto _ : st) {
    if (editada) bd->ejecutar("UPDATE canciones SET prioridad = (prioridad + 1) % 3 WHERE id = ?1", cancion = (cancion + 7919) % n + 1);
    v.medir([&] { generar_en(servidor, cliente); }, referencia);
  }
  const std::string escala = std::to_string(n / 1000) + "k";
  st.counters["primera_ms"] = primera.programa.mediana();
  st.counters["primera_razon"] = primera.razon();
  if (n >= 50000)
    metas::como_maximo("generar_log_final, primer día del servidor, " + escala + " canciones / la lectura de referencia",
                       primera.razon(), 1.0, "×");
  if (editada)
    metas::por_escala(st, "generar_editada", "generar_log_final tras editar una canción, un día,", n, v.programa,
                      v.referencia.mediana(), 0.5, std::nullopt);
  else
    metas::por_escala(st, "generar", "generar_log_final, un día,", n, v.programa, v.referencia.mediana(), 0.25,
                      n == 200000 ? std::optional<double>(1000) : std::nullopt);
}
BENCHMARK(BM_GenerarLogFinal)
    ->Args({1000, 0})->Args({10000, 0})->Args({50000, 0})->Args({200000, 0})->Args({50000, 1})->Args({200000, 1})
    ->ArgNames({"canciones", "editada"})->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The generation's loads: the context and the recent plays.
void BM_GenerarSoloCargas(benchmark::State& st) {
  estacion();  // built before the timing starts
  for (auto _ : st) {
    auto bd = abrir_base(*estacion().ctx);
    const int64_t ahora = ahora_ms();
    auto ctx = preparar_generacion(*bd, Escenario{}, ahora);
    auto escuchas = cargar_escuchas_recientes(*bd, *ctx->candidatos, ahora, ctx->reglas);
    benchmark::DoNotOptimize(escuchas);
  }
}
BENCHMARK(BM_GenerarSoloCargas)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The generation's picks and breaks, on loads made outside the timing.
void BM_GenerarSoloDia(benchmark::State& st) {
  auto bd = abrir_base(*estacion().ctx);
  const int64_t ahora = ahora_ms();
  const std::string fecha = manana();
  for (auto _ : st) {
    st.PauseTiming();
    auto ctx = preparar_generacion(*bd, Escenario{}, ahora);
    auto escuchas = cargar_escuchas_recientes(*bd, *ctx->candidatos, ahora, ctx->reglas);
    uint64_t azar = static_cast<uint64_t>(ahora) | 1u;
    st.ResumeTiming();
    auto log = generar_dia(*bd, *ctx, fecha, 0, 0, *escuchas, azar, ahora);
    if (!log) st.SkipWithError(log.error().c_str());
    benchmark::DoNotOptimize(log);
  }
}
BENCHMARK(BM_GenerarSoloDia)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_GenerarSoloEscritura(benchmark::State& st) {
  auto bd = abrir_base(*estacion().ctx);
  const int64_t ahora = ahora_ms();
  auto ctx = preparar_generacion(*bd, Escenario{}, ahora);
  auto escuchas = cargar_escuchas_recientes(*bd, *ctx->candidatos, ahora, ctx->reglas);
  uint64_t azar = 1;
  auto log = generar_dia(*bd, *ctx, manana(), 0, 0, *escuchas, azar, ahora);
  for (auto _ : st) {
    auto r = escribir_log_final(*bd, *log);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_GenerarSoloEscritura)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Two days simulated cost at most what three generated days cost.
void BM_Simular48Horas(benchmark::State& st) {
  const double ms = correr(st, "simular_programacion", {{"horas", 48}, {"offsetMin", 0}}, "simular_48");
  if (auto dia = metas::referencia_de("generar_50k")) metas::como_maximo("simular 48 h / generar un día", ms / *dia, 3.0, "×");
}
BENCHMARK(BM_Simular48Horas)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The scenario the comparison tries: a longer song separation.
const json kReglasEscenario = {{"separacion_cancion_min", 240}};

// The same 48 hours simulated with the scenario's rules stored, the comparison's second run alone.
void BM_Simular48HorasConReglasDelEscenario(benchmark::State& st) {
  auto bd = abrir_base(*estacion().ctx);
  const auto guardadas = leer_config(*bd, "reglas_rotacion");
  guardar_config(*bd, "reglas_rotacion", a_texto(kReglasEscenario));
  correr(st, "simular_programacion", {{"horas", 48}, {"offsetMin", 0}}, "simular_48_escenario");
  if (guardadas)
    guardar_config(*bd, "reglas_rotacion", *guardadas);
  else
    bd->ejecutar("DELETE FROM configuracion WHERE clave = 'reglas_rotacion'");
}
BENCHMARK(BM_Simular48HorasConReglasDelEscenario)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A comparison is two simulations on one library load: it costs no more than the two simulations
// run apart, each reading what it needs (a tenth is left for the noise of a shared machine).
void BM_Comparar48Horas(benchmark::State& st) {
  const double ms = correr(st, "comparar_escenario",
                           {{"horas", 48}, {"offsetMin", 0}, {"escenario", {{"reglas", kReglasEscenario}}}},
                           "comparar_48");
  auto simular = metas::referencia_de("simular_48");
  auto con_escenario = metas::referencia_de("simular_48_escenario");
  if (simular && con_escenario)
    metas::como_maximo("comparar un escenario de 48 h / simular 48 h con cada juego de reglas por separado",
                       ms / (*simular + *con_escenario), 1.1, "×");
}
BENCHMARK(BM_Comparar48Horas)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A generated day with two songs taken out of every hour: each hour is minutes short, so every
// hour gets its changes.
void BM_Autocorregir(benchmark::State& st) {
  const std::string fecha = manana();
  metas::Vueltas v;
  json log = ejecutar_comando(*estacion().ctx, "generar_log_final", json{{"fecha", fecha}, {"desdeHora", 0}, {"offsetMin", 0}})
                 .valor();
  json items = json::array();
  std::map<int64_t, int> quitadas;
  for (const auto& i : log["items"]) {
    const int64_t h = i["bloque_hora"];
    if (i["categoria"] == "Música" && quitadas[h] < 2) {
      ++quitadas[h];
      continue;
    }
    items.push_back(i);
  }
  for (auto _ : st) {
    st.PauseTiming();
    (void)ejecutar_comando(*estacion().ctx, "guardar_log_final", json{{"fecha", fecha}, {"items", items}, {"offsetMin", 0}});
    st.ResumeTiming();
    // The answer as the page gets it: its text.
    v.empezar();
    auto r = ejecutar_comando_respuesta(*estacion().ctx, "autocorregir_log_final", json{{"fecha", fecha}, {"offsetMin", 0}});
    v.parar();
    if (!r) st.SkipWithError(r.error().c_str());
    st.counters["cambios"] = r ? static_cast<double>(std::move(*r).valor()["cambios"].size()) : 0;
  }
  // Correcting a day costs no more than generating it.
  if (auto dia = metas::referencia_de("generar_50k"))
    metas::como_maximo("autocorregir un día / generar un día", v.mediana() / *dia, 1.0, "×");
}
BENCHMARK(BM_Autocorregir)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()

// The final-log generator at a station's size: 50,000 songs in 10 categories, a year of plays
// (about 150,000 songs and 35,000 spots), every hour on a clock of 16 category picks and a
// commercial break, 20 campaigns running and 120 more over the year gone.
// Generating a day (with its loads, picks and write apart), simulating and comparing 48 hours, and
// correcting a day whose every hour is more than a minute off. The whole day's command is measured
// on stations of 1,000 to 200,000 songs against the reference read: the sqlite3 program running
// the statements a fresh load of the generation runs, on the same file.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "apoyo_bench.hpp"
#include "core/base.hpp"
#include "core/despacho.hpp"
#include "core/rutinas.hpp"
#include "generacion/generacion_dia.hpp"
#include "log/tiempos_log.hpp"
#include "metas_bench.hpp"
#include "programa_bench.hpp"
#include "shell/app.hpp"

using namespace orquil;

namespace {

constexpr int kCanciones = 50000;
constexpr int kCategorias = 10;

struct Estacion : ProgramaBench {
  // `categorias`: the music categories the songs are shared among (a clock element of each).
  explicit Estacion(int canciones, int kCategorias = ::kCategorias) {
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
    // A year of plays, about 410 songs a day, up to now, each on its date and hour.
    auto play = bd->preparar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id) VALUES (?1, ?2, ?3, 't', ?4, ?5, 'cancion', 'auto', ?6)");
    // Spots are logged as the songs are, under their own category.
    auto registrar = [&](int64_t ts, const std::string& artista, const char* categoria, int64_t id) {
      play.reiniciar();
      play.bind_todos(dias_a_fecha(ts / 86400000), segundos_a_hora(ts / 1000 % 86400), ts, artista, categoria, id);
      play.ejecutar();
    };
    const int64_t ahora = ahora_ms();
    for (int i = 0; i < 150000; ++i)
      registrar(ahora - int64_t(i) * 210000, "Artista " + std::to_string(i % 4000), "Música",
                int64_t(1 + (i * 7919) % canciones));
    // The year's campaigns: 20 running all year with daily and total goals, and 10 more each
    // month of the year gone, every one with two spots; four spots aired each hour of the year,
    // shared among the campaigns of their day.
    bd->ejecutar("INSERT INTO clientes (nombre) VALUES ('Cliente')");
    const int64_t cliente = bd->ultimo_id();
    struct Pauta {
      int64_t desde_dia, hasta_dia;
      std::vector<int64_t> cunas;
    };
    std::vector<Pauta> campanas;
    const int64_t hoy = ahora / 86400000;
    auto campana = [&](const std::string& nombre, int64_t desde_dia, int64_t hasta_dia, int por_dia, int total) {
      bd->ejecutar(
          "INSERT INTO campanas (cliente_id, nombre, fecha_inicio, fecha_fin, por_dia, total) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          cliente, nombre, dias_a_fecha(desde_dia), dias_a_fecha(hasta_dia), por_dia, total);
      const int64_t id = bd->ultimo_id();
      Pauta p{desde_dia, hasta_dia, {}};
      for (int a = 0; a < 2; ++a) {
        cancion.reiniciar();
        cancion.bind_todos("/c/" + std::to_string(id) + "-" + std::to_string(a) + ".mp3", "Cuña", "Cliente", nullptr,
                           30.0, cunas);
        cancion.ejecutar();
        p.cunas.push_back(bd->ultimo_id());
        bd->ejecutar("INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES (?1, ?2, ?3)", id,
                     p.cunas.back(), a);
      }
      campanas.push_back(std::move(p));
    };
    for (int k = 0; k < 20; ++k) campana("Campaña " + std::to_string(k), hoy - 366, hoy + 3650, 12, 5000);
    for (int m = 0; m < 12; ++m)
      for (int k = 0; k < 10; ++k)
        campana("Mes " + std::to_string(m) + " campaña " + std::to_string(k), hoy - 366 + m * 30,
                hoy - 366 + m * 30 + 29, 4, 120);
    int64_t rotacion = 0;
    for (int64_t h = 0; h < 365 * 24; ++h) {
      const int64_t hora = ahora - (h + 1) * 3600000;
      std::vector<const Pauta*> del_dia;
      for (const auto& p : campanas)
        if (p.desde_dia <= hora / 86400000 && hora / 86400000 <= p.hasta_dia) del_dia.push_back(&p);
      for (int k = 0; k < 4; ++k, ++rotacion) {
        const Pauta& p = *del_dia[static_cast<size_t>(rotacion) % del_dia.size()];
        registrar(hora + k * 30000, "Cliente", "Comercial", p.cunas[static_cast<size_t>(rotacion) % 2]);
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
    // The station is built in one transaction, which leaves its whole file (some 46 MB at 50k) in
    // the journal; a running program folds its journal in every thousand pages, so the first
    // server timed must not be the one that folds the fixture's.
    bd->lote("PRAGMA wal_checkpoint(TRUNCATE)");
  }
};

Estacion& estacion(int canciones = kCanciones, int categorias = kCategorias) {
  static std::map<std::pair<int, int>, std::unique_ptr<Estacion>> estaciones;
  auto& e = estaciones[{canciones, categorias}];
  if (!e) e = std::make_unique<Estacion>(canciones, categorias);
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

// Busy loops on every processor while it lives: what the first day meets on a machine with every
// core taken.
class NucleosOcupados {
 public:
  NucleosOcupados() {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      int salida = -1;
      pids_.push_back(metas::lanzar({"timeout", "600", "sh", "-c", "while :; do :; done"}, salida));
      close(salida);
    }
  }
  ~NucleosOcupados() {
    // `timeout` leads a process group of its own with the loop in it: the whole group goes, or the
    // loop would outlive it and load every benchmark after this one.
    for (pid_t p : pids_)
      if (kill(-p, SIGKILL) != 0) kill(p, SIGKILL);
    for (pid_t p : pids_) waitpid(p, nullptr, 0);
  }
  NucleosOcupados(const NucleosOcupados&) = delete;
  NucleosOcupados& operator=(const NucleosOcupados&) = delete;

 private:
  std::vector<pid_t> pids_;
};


// The build ORQUIL_BINARIO_ANTES names (the program before a change), measured in the same rounds
// as this tree's and printed beside it; null when unset.
const char* binario_antes() {
  const char* b = std::getenv("ORQUIL_BINARIO_ANTES");
  return b && *b ? b : nullptr;
}

// Waits, up to a few seconds, until the server has used no CPU for a while: whatever a fresh
// server does on its own once started is its start's, not the first command's.
void esperar_reposo(const ServidorBench& servidor) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  double antes = servidor.cpu();
  int quietas = 0;
  while (quietas < 3 && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double ahora = servidor.cpu();
    quietas = ahora == antes ? quietas + 1 : 0;
    antes = ahora;
  }
}

// The first day of each of `veces` fresh servers, timed in turn with the reference read: wall
// time, and CPU time of every thread (the server's over the call, read from the kernel before
// and after; sqlite3's as it ended). The older build's fresh servers, when named, take their turn
// in the same rounds.
struct PrimerosDias {
  metas::Intercaladas v, cpu;
  metas::Intercaladas antes, cpu_antes;
};
template <class Generar>
PrimerosDias primeros_dias(const std::filesystem::path& datos, int veces, Generar&& generar,
                           const std::function<metas::Corrida()>& referencia) {
  PrimerosDias r;
  auto ronda = [&](const char* binario, metas::Intercaladas& v, metas::Intercaladas& cpu) {
    ServidorBench servidor(datos, binario);
    auto cliente = servidor.cliente();
    esperar_reposo(servidor);
    metas::Corrida ref;
    double cpu0 = 0;
    v.medir(
        [&] {
          cpu0 = servidor.cpu();
          generar(servidor, cliente);
        },
        [&] { ref = referencia(); });
    cpu.programa.anotar((servidor.cpu() - cpu0) * 1000);
    cpu.referencia.anotar(ref.cpu_ms);
  };
  for (int k = 0; k < veces; ++k) {
    ronda(nullptr, r.v, r.cpu);
    if (const char* antes = binario_antes()) ronda(antes, r.antes, r.cpu_antes);
  }
  return r;
}

// CPU seconds of every living thread of `pid`, to the nanosecond as the scheduler counts them: a
// warm day takes tens of milliseconds, which the 10-ms ticks of /proc/<pid>/stat blur. A thread
// that ends meanwhile takes its time with it; a day runs on threads that stay.
double cpu_de_sus_hilos(pid_t pid) {
  double ns = 0;
  std::error_code error;
  for (const auto& hilo : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream f(hilo.path() / "schedstat");
    double x = 0;
    if (f >> x) ns += x;
  }
  return ns / 1e9;
}

void imprimir_rondas(const std::string& que, const metas::Intercaladas& v) {
  if (v.programa.todas().empty()) return;
  std::printf("%s:", que.c_str());
  const auto r = v.razones();
  for (size_t i = 0; i < r.size(); ++i)
    std::printf(" %.2f× (%.0f/%.0f)", r[i], v.programa.todas()[i], v.referencia.todas()[i]);
  std::printf(" (mediana %.1f ms / %.1f ms)\n", v.programa.mediana(), v.referencia.mediana());
}

// A whole day, the command as the page sends it, through the server, timed in turn with the
// reference read. With `editada`, one song's priority is changed before each day, as the page's
// editor, an analysis or an import change songs all day. Each new server's first day, which finds
// the library as a fresh start does, is timed apart against the same reference read, on a quiet
// machine and again with every core busy. `categorias`: how many music categories share the songs.
void BM_GenerarLogFinal(benchmark::State& st) {
  const int n = int(st.range(0));
  const bool editada = st.range(1) != 0;
  const int categorias = int(st.range(2));
  Estacion& e = estacion(n, categorias);
  const std::string args = a_texto(json{{"fecha", manana()}, {"desdeHora", 0}, {"offsetMin", 0}});
  auto generar_en = [&](const ServidorBench& servidor, httplib::Client& cliente) {
    auto r = servidor.pedir(cliente, "generar_log_final", args);
    if (!r || r->status != 200 || r->body.find("\"ok\":true") == std::string::npos) st.SkipWithError("sin día");
  };
  std::function<metas::Corrida()> referencia_corrida = [&] {
    return metas::sqlite3_una_vez(e.carpeta, kLecturaDeReferencia, "-list");
  };
  const std::string escala = std::to_string(n / 1000) + "k" +
                             (categorias != kCategorias ? " en " + std::to_string(categorias) + " categorías" : "");
  // A station of big categories is measured for its warm day alone, and so is every station when
  // ORQUIL_BENCH_SOLO_CALIENTE is set (to look at the warm day's cost without waiting for first days).
  const char* solo_caliente = std::getenv("ORQUIL_BENCH_SOLO_CALIENTE");
  const bool primeros = categorias == kCategorias && !(solo_caliente && *solo_caliente);
  // An odd number of first days, so their median is one of them and not the slower of two.
  PrimerosDias primera;
  // ORQUIL_PRIMER_DIA_RONDAS: how many fresh servers (5 unless set).
  const int rondas = [] {
    const char* s = std::getenv("ORQUIL_PRIMER_DIA_RONDAS");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 5;
  }();
  if (primeros) primera = primeros_dias(e.carpeta, rondas, generar_en, referencia_corrida);
  imprimir_rondas("primer día " + escala, primera.v);
  imprimir_rondas("primer día " + escala + " (antes)", primera.antes);
  imprimir_rondas("primer día " + escala + ", CPU de todos sus hilos", primera.cpu);
  imprimir_rondas("primer día " + escala + ", CPU de todos sus hilos (antes)", primera.cpu_antes);
  // ORQUIL_SOLO_PRIMER_DIA=1 keeps a run to the fresh servers' first days on a quiet machine: no
  // busy cores, no warm days, no goals (a quick measure of a change to what a fresh start reads).
  const bool solo_primer_dia = [] {
    const char* s = std::getenv("ORQUIL_SOLO_PRIMER_DIA");
    return s && *s && std::string(s) != "0";
  }();
  if (solo_primer_dia) {
    for (auto _ : st) {
    }
    return;
  }
  if (primeros && n >= 50000 && !editada) {
    PrimerosDias ocupada;
    {
      NucleosOcupados ocupados;
      ocupada = primeros_dias(e.carpeta, 5, generar_en, referencia_corrida);
    }
    imprimir_rondas("primer día " + escala + ", núcleos ocupados", ocupada.v);
    imprimir_rondas("primer día " + escala + ", núcleos ocupados (antes)", ocupada.antes);
    imprimir_rondas("primer día " + escala + ", núcleos ocupados, CPU de todos sus hilos", ocupada.cpu);
    imprimir_rondas("primer día " + escala + ", núcleos ocupados, CPU de todos sus hilos (antes)", ocupada.cpu_antes);
    st.counters["primera_ocupada_razon"] = ocupada.v.razon();
    // Planning runs below the air: against a busy loop per core its thread gets the share of a
    // lowered one, so its wall time says how busy the machine is, not what the day costs. What the
    // day asks of the machine is its CPU, all threads, against sqlite3's for its read.
    metas::como_maximo("generar_log_final, primer día del servidor con todos los núcleos ocupados, " + escala +
                           " canciones: CPU de todos sus hilos / la de la lectura de referencia, la ronda mediana",
                       ocupada.cpu, 1.0);
  }
  // Each warm round's CPU beside its wall time: the server's, all its threads, over the call, and
  // sqlite3's user and system time. On a loaded machine the wall times of both sides swing with
  // whatever else runs; their CPU says whether the work itself changed.
  metas::Intercaladas v, antes, cpu, cpu_antes;
  metas::Corrida ref;
  auto referencia_con_cpu = [&] { ref = referencia_corrida(); };
  auto medir = [&](metas::Intercaladas& pared, metas::Intercaladas& cpu_de, const ServidorBench& s,
                   httplib::Client& c) {
    double cpu0 = 0;
    pared.medir(
        [&] {
          cpu0 = cpu_de_sus_hilos(s.pid());
          generar_en(s, c);
        },
        referencia_con_cpu);
    cpu_de.programa.anotar((cpu_de_sus_hilos(s.pid()) - cpu0) * 1000);
    cpu_de.referencia.anotar(ref.cpu_ms);
  };
  // A warm day is timed once the fresh servers have done what they do on their own after starting
  // (the decoder's libraries load in the background for most of a second): rounds that share the
  // machine with that load time the start, not the day.
  ServidorBench servidor(e.carpeta);
  auto cliente = servidor.cliente();
  generar_en(servidor, cliente);
  std::optional<ServidorBench> servidor_antes;
  std::optional<httplib::Client> cliente_antes;
  if (const char* b = binario_antes()) {
    servidor_antes.emplace(e.carpeta, b);
    cliente_antes.emplace(servidor_antes->cliente());
    generar_en(*servidor_antes, *cliente_antes);
  }
  esperar_reposo(servidor);
  if (servidor_antes) esperar_reposo(*servidor_antes);
  auto bd = abrir_base(e.carpeta);
  int64_t cancion = 1;
  for (auto _ : st) {
    if (editada) bd->ejecutar("UPDATE canciones SET prioridad = (prioridad + 1) % 3 WHERE id = ?1", cancion = (cancion + 7919) % n + 1);
    medir(v, cpu, servidor, cliente);
    if (servidor_antes) {
      if (editada)
        bd->ejecutar("UPDATE canciones SET prioridad = (prioridad + 1) % 3 WHERE id = ?1",
                     cancion = (cancion + 7919) % n + 1);
      medir(antes, cpu_antes, *servidor_antes, *cliente_antes);
    }
  }
  const std::string caliente = "día caliente " + escala + (editada ? " tras editar" : "");
  imprimir_rondas(caliente, v);
  imprimir_rondas(caliente + " (antes)", antes);
  imprimir_rondas(caliente + ", CPU", cpu);
  imprimir_rondas(caliente + ", CPU (antes)", cpu_antes);
  if (primeros) {
    st.counters["primera_ms"] = primera.v.programa.mediana();
    st.counters["primera_razon"] = primera.v.razon();
    st.counters["primera_cpu_razon"] = primera.cpu.razon();
  }
  if (primeros && n >= 50000) {
    metas::como_maximo("generar_log_final, primer día del servidor, " + escala +
                           " canciones / la lectura de referencia, la ronda mediana",
                       primera.v, 1.0);
    // What the call costs whatever else the machine runs: the CPU of all its threads, side reads
    // included, against what sqlite3 used for its read.
    metas::como_maximo("generar_log_final, primer día del servidor, " + escala +
                           " canciones: CPU de todos sus hilos / la de la lectura de referencia, la ronda mediana",
                       primera.cpu, 1.0);
  }
  if (categorias != kCategorias)
    metas::por_escala(st, "generar_" + std::to_string(categorias) + "_categorias",
                      "generar_log_final con " + std::to_string(categorias) + " categorías de " +
                          std::to_string(n / categorias) + " canciones, un día,",
                      n, v.programa, v.referencia, 0.25, std::nullopt);
  else if (editada)
    metas::por_escala(st, "generar_editada", "generar_log_final tras editar una canción, un día,", n, v.programa,
                      v.referencia, 0.5, std::nullopt);
  else
    metas::por_escala(st, "generar", "generar_log_final, un día,", n, v.programa, v.referencia, 0.25,
                      n == 200000 ? std::optional<double>(1000) : std::nullopt);
}
BENCHMARK(BM_GenerarLogFinal)
    ->Args({1000, 0, kCategorias})
    ->Args({10000, 0, kCategorias})
    ->Args({50000, 0, kCategorias})
    ->Args({200000, 0, kCategorias})
    ->Args({50000, 1, kCategorias})
    ->Args({200000, 1, kCategorias})
    // Stations of a few big categories: each pick weighs many more songs.
    ->Args({50000, 0, 5})
    ->Args({200000, 0, 5})
    ->ArgNames({"canciones", "editada", "categorias"})
    ->Unit(benchmark::kMillisecond)
    // A warm round's ratio swings two or three times over on a loaded machine (both sides' wall
    // times, a sync of the day's write): a median of five moved with it from run to run.
    ->Iterations(15)
    ->UseRealTime();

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
// run apart, each reading what it needs (a tenth is left for the noise of a shared machine). The
// scenario's simulation apart runs on a copy of the station with the scenario's rules stored, so
// each side simulates warm on rules of its own; the three are timed in turn, and the goal is the
// median of the rounds' ratios.
void BM_Comparar48Horas(benchmark::State& st) {
  Estacion& e = estacion();
  ProgramaBench con_reglas;
  abrir_base(*e.ctx)->ejecutar("VACUUM INTO ?1", (con_reglas.carpeta / "orquil.db").string());
  {
    auto bd = abrir_base(*con_reglas.ctx);
    guardar_config(*bd, "reglas_rotacion", a_texto(kReglasEscenario));
  }
  const json simular = {{"horas", 48}, {"offsetMin", 0}};
  const json comparar = {{"horas", 48}, {"offsetMin", 0}, {"escenario", {{"reglas", kReglasEscenario}}}};
  auto tiempo = [&](Contexto& ctx, const char* comando, const json& args) {
    metas::Vueltas v;
    v.medir([&] {
      auto r = ejecutar_comando(ctx, comando, args);
      if (!r) st.SkipWithError(r.error().c_str());
    });
    return v.mediana();
  };
  // Each side once before the timing, so all three meet their memories warm.
  tiempo(*e.ctx, "simular_programacion", simular);
  tiempo(*con_reglas.ctx, "simular_programacion", simular);
  tiempo(*e.ctx, "comparar_escenario", comparar);
  for (auto _ : st) {
    const double actual = tiempo(*e.ctx, "simular_programacion", simular);
    const double escenario = tiempo(*con_reglas.ctx, "simular_programacion", simular);
    const double ambas = tiempo(*e.ctx, "comparar_escenario", comparar);
    metas::como_maximo("comparar un escenario de 48 h / simular 48 h con cada juego de reglas por separado",
                       ambas / (actual + escenario), 1.1, "×");
  }
}
BENCHMARK(BM_Comparar48Horas)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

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

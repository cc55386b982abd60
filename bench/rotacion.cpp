// The rotation engine at a large station's size: 50,000 songs and a year of history (about
// 220,000 plays). The whole choice command is measured as its load and its choice apart; a folder
// of 2,000 songs is ordered by the indexed engine and by the plain scan it replaced. One choice
// among one category's songs, through the server, on stations of 1,000 to 200,000 songs in five
// categories, against the sqlite3 program reading that category's candidates from the same file.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "../tests/scheduling/motor_referencia.hpp"
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include "core/base.hpp"
#include "core/json.hpp"
#include "core/rutinas.hpp"
#include "scheduling/comandos_rotacion.hpp"

using namespace orquil;

namespace {

constexpr int kCanciones = 50000;
constexpr int kEscuchasPorDia = 600;
constexpr int64_t kDia = 86400000;
const int64_t kAhora = 20430 * kDia + 15 * 3600000;

struct Estacion {
  std::filesystem::path carpeta = carpeta_temporal();
  explicit Estacion(int canciones = kCanciones, int n_categorias = 20, int64_t ahora = kAhora) : n_canciones(canciones) {
    auto bd = abrir_base(carpeta);
    if (!bd) std::abort();
    Transaccion tx(*bd);
    for (int c = 0; c < n_categorias; ++c) {
      bd->ejecutar("INSERT INTO categorias (nombre, clase, orden, separacion_min) VALUES (?1, ?2, ?3, ?4)",
                   "Banco " + std::to_string(c), c < 16 ? "musica" : "jingle", 100 + c,
                   c % 5 == 0 ? std::optional<int64_t>(240) : std::nullopt);
      ids_categorias.push_back(bd->ultimo_id());
    }
    std::mt19937_64 g(42);
    auto s = bd->preparar(
        "INSERT INTO canciones (ruta, titulo, artista, album, duracion, categoria_id, uso, prioridad) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (int i = 0; i < n_canciones; ++i) {
      s.reiniciar();
      s.bind_todos("/musica/" + std::to_string(i) + ".mp3", "Canción " + std::to_string(i),
                   "Artista Número " + std::to_string(i % 7000), "Álbum " + std::to_string(i % 9000),
                   120.0 + static_cast<double>(g() % 240), ids_categorias[g() % ids_categorias.size()],
                   i % 50 == 0 ? "bloqueada" : (i % 97 == 0 ? "obligatoria" : "normal"), static_cast<int64_t>(g() % 3));
      s.ejecutar();
    }
    auto h = bd->preparar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id, duracion) VALUES ('f', 'h', ?1, 't', ?2, 'Música', 'cancion', 'automatico', ?3, 200)");
    for (int64_t k = 0; k < 365 * kEscuchasPorDia; ++k) {
      int64_t id = 1 + static_cast<int64_t>(g() % n_canciones);
      h.reiniciar();
      h.bind_todos(ahora - k * (kDia / kEscuchasPorDia), "Artista Número " + std::to_string((id - 1) % 7000), id);
      h.ejecutar();
    }
    tx.confirmar();
  }
  ~Estacion() { std::filesystem::remove_all(carpeta); }
  DatosRotacion datos() {
    auto bd = abrir_base(carpeta);
    auto d = preparar_rotacion(*bd, kAhora);
    if (!d) std::abort();
    return std::move(d).valor();
  }
  std::vector<int64_t> ids(int n) const {
    std::vector<int64_t> v;
    for (int i = 1; i <= n; ++i) v.push_back(i * (n_canciones / n));
    return v;
  }
  // The songs of a category, ascending, as the page sends them.
  std::vector<int64_t> de_categoria(int64_t categoria) {
    auto bd = abrir_base(carpeta);
    std::vector<int64_t> v;
    auto s = bd->consultar("SELECT id FROM canciones WHERE categoria_id = ?1 ORDER BY id", categoria);
    while (s.paso()) v.push_back(s.entero(0));
    return v;
  }
  const int n_canciones;
  std::vector<int64_t> ids_categorias;
};

Estacion& estacion() {
  static Estacion e;
  return e;
}

void BM_ElegirComandoEntero(benchmark::State& st) {
  auto& e = estacion();
  auto ids = e.ids(kCanciones);
  for (auto _ : st) {
    auto bd = abrir_base(e.carpeta);
    auto d = preparar_rotacion(*bd, kAhora);
    benchmark::DoNotOptimize(elegir_por_reglas(*d, ids, {}, 0));
  }
}
BENCHMARK(BM_ElegirComandoEntero)->Unit(benchmark::kMillisecond);

void BM_ElegirSoloCarga(benchmark::State& st) {
  auto& e = estacion();
  for (auto _ : st) {
    auto bd = abrir_base(e.carpeta);
    benchmark::DoNotOptimize(preparar_rotacion(*bd, kAhora));
  }
}
BENCHMARK(BM_ElegirSoloCarga)->Unit(benchmark::kMillisecond);

void BM_ElegirSoloEleccion(benchmark::State& st) {
  auto& e = estacion();
  auto d = e.datos();
  auto ids = e.ids(kCanciones);
  for (auto _ : st) benchmark::DoNotOptimize(elegir_por_reglas(d, ids, {}, 0));
}
BENCHMARK(BM_ElegirSoloEleccion)->Unit(benchmark::kMillisecond);

void BM_OrdenarCarpeta2000(benchmark::State& st) {
  auto& e = estacion();
  auto d = e.datos();
  ListaEscuchas base = d.escuchas;
  auto ids = e.ids(2000);
  metas::Vueltas v;
  for (auto _ : st) {
    st.PauseTiming();
    d.escuchas = base;
    d.azar = static_cast<uint64_t>(kAhora) | 1;
    st.ResumeTiming();
    v.medir([&] { benchmark::DoNotOptimize(ordenar_por_reglas(d, ids, 0)); });
  }
  metas::guardar_referencia("ordenar_2000", v.mediana());
}
BENCHMARK(BM_OrdenarCarpeta2000)->Unit(benchmark::kMillisecond);

// The same ordering on the plain scan of every play for every check.
void BM_OrdenarCarpeta2000Referencia(benchmark::State& st) {
  auto& e = estacion();
  auto d = e.datos();
  auto pedidos = e.ids(2000);
  metas::Vueltas v;
  for (auto _ : st) {
    v.empezar();
    std::vector<Escucha> escuchas = d.escuchas.todas();
    std::vector<int64_t> ids = filtrar_candidatos_validos(pedidos, *d.tabla);
    ReglasRotacion r = d.reglas;
    r.relajar_si_falta = true;
    uint64_t azar = static_cast<uint64_t>(kAhora) | 1;
    int64_t t = kAhora, inicio = inicio_dia_local(kAhora, 0);
    while (!ids.empty()) {
      auto el = prueba::referencia::elegir(ids, *d.tabla, t, escuchas, r, inicio, azar, std::nullopt);
      const Candidato& c = d.tabla->at(el->cancion_id);
      escuchas.push_back(escucha_de(c, t));
      std::erase(ids, c.id);
      t += static_cast<int64_t>(std::max(c.duracion, 1.0) * 1000.0);
    }
    benchmark::DoNotOptimize(escuchas);
    v.parar();
  }
  if (auto indexado = metas::referencia_de("ordenar_2000"))
    metas::como_maximo("ordenar 2.000 canciones con índices / recorriendo todas las escuchas", *indexado / v.mediana(),
                       0.25, "×");
}
BENCHMARK(BM_OrdenarCarpeta2000Referencia)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Revisar400Pasos(benchmark::State& st) {
  auto& e = estacion();
  auto d = e.datos();
  ListaEscuchas base = d.escuchas;
  std::vector<PasoRevision> pasos;
  auto ids = e.ids(400);
  for (size_t i = 0; i < ids.size(); ++i) pasos.push_back({ids[i % 150], kAhora + static_cast<int64_t>(i) * 200000});
  for (auto _ : st) {
    d.escuchas = base;
    benchmark::DoNotOptimize(revisar_con_reglas(d, pasos, 0));
  }
}
BENCHMARK(BM_Revisar400Pasos)->Unit(benchmark::kMillisecond);

void BM_Exposicion50000(benchmark::State& st) {
  auto& e = estacion();
  for (auto _ : st) {
    auto bd = abrir_base(e.carpeta);
    benchmark::DoNotOptimize(exposicion_canciones(*bd, kAhora, 0));
  }
}
BENCHMARK(BM_Exposicion50000)->Unit(benchmark::kMillisecond);

// The candidate statement's columns, for one category or (none) the whole library: what a plain
// read of the candidates reads.
std::string sql_candidatos_de(std::optional<int64_t> categoria) {
  std::string sql =
      "SELECT c.id, c.titulo, c.artista, COALESCE(c.album, ''), "
      "MAX(1.0, COALESCE(c.mix_out, c.cue_out, c.duracion) - COALESCE(c.cue_in, 0)), COALESCE(c.prioridad, 1), "
      "COALESCE(c.uso, 'normal'), cat.separacion_min, c.categoria_id, COALESCE(cat.clase, 'musica') "
      "FROM canciones c LEFT JOIN categorias cat ON cat.id = c.categoria_id";
  if (categoria) sql += " WHERE c.categoria_id = " + std::to_string(*categoria);
  return sql;
}

// The stations of the server benchmarks, one per size, built once for all the cases.
Estacion& estacion_de(int canciones) {
  static std::map<int, std::unique_ptr<Estacion>> estaciones;
  auto& e = estaciones[canciones];
  if (!e) e = std::make_unique<Estacion>(canciones, 5, ahora_ms());
  return *e;
}

// One choice among one category's songs (a fifth of the library), as the page asks for it: the
// command through the server, a different category each time, timed in turn with the sqlite3
// program reading that category's candidates from the same file. With `editada`, one song's
// priority is changed before each call, as the page's editor, an analysis or an import change
// songs all day on air. Each new server's first call, which finds the library as a fresh start
// does, is timed apart against sqlite3 reading the asked category's candidates, as the warm calls are.
void BM_ElegirUnaCategoriaPorServidor(benchmark::State& st) {
  const int n = int(st.range(0));
  const bool editada = st.range(1) != 0;
  Estacion& e = estacion_de(n);
  std::vector<std::string> cuerpos;
  std::vector<int64_t> canciones;
  for (int64_t c : e.ids_categorias) {
    auto ids = e.de_categoria(c);
    canciones.insert(canciones.end(), ids.begin(), ids.end());
    cuerpos.push_back(a_texto(json{{"candidatos", ids}, {"excluir", json::array()}, {"offsetMin", 0}}));
  }
  const std::string sql_una = sql_candidatos_de(e.ids_categorias[0]);
  std::vector<double> crecimiento_mb;
  const metas::Intercaladas primera = primeras_llamadas(
      e.carpeta, 5,
      [&](const ServidorBench& otro, httplib::Client& cliente) {
        const long antes_kb = otro.estado("VmRSS");
        otro.pedir(cliente, "elegir_por_reglas", cuerpos[0]);
        crecimiento_mb.push_back(double(otro.estado("VmRSS") - antes_kb) / 1024.0);
      },
      [&] { metas::ms_sqlite3_una_vez(e.carpeta, sql_una); });
  ServidorBench servidor(e.carpeta);
  auto cliente = servidor.cliente();
  auto elegir = [&](size_t i) {
    auto r = servidor.pedir(cliente, "elegir_por_reglas", cuerpos[i % cuerpos.size()]);
    if (!r || r->status != 200 || r->body.find("cancion_id") == std::string::npos) st.SkipWithError("sin respuesta");
  };
  elegir(0);
  auto bd = abrir_base(e.carpeta);
  std::mt19937_64 g(7);
  metas::Intercaladas v;
  size_t i = 1;
  for (auto _ : st) {
    if (editada)
      bd->ejecutar("UPDATE canciones SET prioridad = (prioridad + 1) % 3 WHERE id = ?1", canciones[g() % canciones.size()]);
    v.medir([&] { elegir(i++); }, [&] { metas::ms_sqlite3_una_vez(e.carpeta, sql_una); });
  }
  const std::string escala = std::to_string(n / 1000) + "k";
  st.counters["primera_ms"] = primera.programa.mediana();
  st.counters["primera_razon"] = primera.razon();
  st.counters["primera_crece_mb"] = metas::mediana(crecimiento_mb);
  if (n >= 50000)
    metas::como_maximo("elegir_por_reglas, primera llamada del servidor, " + escala +
                           " canciones / sqlite3 leyendo los candidatos de su categoría",
                       primera, 1.0);
  std::optional<double> meta_ms;
  if (n == 50000) meta_ms = 50;
  if (n == 200000) meta_ms = 200;
  if (editada)
    metas::por_escala(st, "elegir_editada", "elegir_por_reglas tras editar una canción, una categoría,", n, v.programa,
                      v.referencia, 0.25, std::nullopt);
  else metas::por_escala(st, "elegir", "elegir_por_reglas, una categoría,", n, v.programa, v.referencia, 0.25, meta_ms);
}
BENCHMARK(BM_ElegirUnaCategoriaPorServidor)
    ->Args({1000, 0})->Args({10000, 0})->Args({50000, 0})->Args({200000, 0})->Args({50000, 1})->Args({200000, 1})
    ->ArgNames({"canciones", "editada"})->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The bytes the allocator has handed out and not been given back, large blocks included.
size_t en_uso() {
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// What a fresh server's first choice among one category (a fifth of the library) keeps in memory
// for its candidates and plays, against the whole library's candidate table read at once (what a
// first choice used to keep), at 200,000 songs. The connection's page cache is filled first, so
// neither figure counts it.
void BM_MemoriaPrimeraEleccion(benchmark::State& st) {
  Estacion& e = estacion_de(200000);
  const std::vector<int64_t> ids = e.de_categoria(e.ids_categorias[0]);
  auto bd = abrir_base(e.carpeta);
  if (!leer_candidatos(*bd)) st.SkipWithError("sin candidatos");
  std::vector<double> toda, primera;
  for (auto _ : st) {
    size_t antes = en_uso();
    {
      auto tabla = leer_candidatos(*bd);
      toda.push_back(double(en_uso() - antes) / 1048576.0);
    }
    antes = en_uso();
    auto memoria = std::make_shared<MemoriaRotacion>();
    auto d = preparar_rotacion(*memoria, *bd, ahora_ms(), ids);
    if (!d) st.SkipWithError("sin préstamo");
    primera.push_back(double(en_uso() - antes) / 1048576.0);
  }
  st.counters["toda_mb"] = metas::mediana(toda);
  st.counters["primera_mb"] = metas::mediana(primera);
  metas::como_maximo("memoria de la primera elección de una categoría, 200k canciones / la biblioteca entera cargada",
                     metas::mediana(primera) / metas::mediana(toda), 0.5, "×");
}
BENCHMARK(BM_MemoriaPrimeraEleccion)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

ORQUIL_BENCH_MAIN()

// The rotation engine at a large station's size: 50,000 songs and a year of history (about
// 220,000 plays). The whole choice command is measured as its load and its choice apart; a folder
// of 2,000 songs is ordered by the indexed engine and by the plain scan it replaced.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "../tests/programacion/motor_referencia.hpp"
#include "apoyo_bench.hpp"
#include "core/base.hpp"
#include "scheduling/comandos_rotacion.hpp"

using namespace orquil;

namespace {

constexpr int kCanciones = 50000;
constexpr int kEscuchasPorDia = 600;
constexpr int64_t kDia = 86400000;
const int64_t kAhora = 20430 * kDia + 15 * 3600000;

struct Estacion {
  std::filesystem::path carpeta = carpeta_temporal();
  Estacion() {
    auto bd = abrir_base(carpeta);
    if (!bd) std::abort();
    Transaccion tx(*bd);
    std::vector<int64_t> categorias;
    for (int c = 0; c < 20; ++c) {
      bd->ejecutar("INSERT INTO categorias (nombre, clase, orden, separacion_min) VALUES (?1, ?2, ?3, ?4)",
                   "Banco " + std::to_string(c), c < 16 ? "musica" : "jingle", 100 + c,
                   c % 5 == 0 ? std::optional<int64_t>(240) : std::nullopt);
      categorias.push_back(bd->ultimo_id());
    }
    std::mt19937_64 g(42);
    auto s = bd->preparar(
        "INSERT INTO canciones (ruta, titulo, artista, album, duracion, categoria_id, uso, prioridad) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (int i = 0; i < kCanciones; ++i) {
      s.reiniciar();
      s.bind_todos("/musica/" + std::to_string(i) + ".mp3", "Canción " + std::to_string(i),
                   "Artista Número " + std::to_string(i % 7000), "Álbum " + std::to_string(i % 9000),
                   120.0 + static_cast<double>(g() % 240), categorias[g() % categorias.size()],
                   i % 50 == 0 ? "bloqueada" : (i % 97 == 0 ? "obligatoria" : "normal"), static_cast<int64_t>(g() % 3));
      s.ejecutar();
    }
    auto h = bd->preparar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id, duracion) VALUES ('f', 'h', ?1, 't', ?2, 'Música', 'cancion', 'automatico', ?3, 200)");
    for (int64_t k = 0; k < 365 * kEscuchasPorDia; ++k) {
      int64_t id = 1 + static_cast<int64_t>(g() % kCanciones);
      h.reiniciar();
      h.bind_todos(kAhora - k * (kDia / kEscuchasPorDia), "Artista Número " + std::to_string((id - 1) % 7000), id);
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
    for (int i = 1; i <= n; ++i) v.push_back(i * (kCanciones / n));
    return v;
  }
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
  for (auto _ : st) {
    d.escuchas = base;
    d.azar = static_cast<uint64_t>(kAhora) | 1;
    benchmark::DoNotOptimize(ordenar_por_reglas(d, ids, 0));
  }
}
BENCHMARK(BM_OrdenarCarpeta2000)->Unit(benchmark::kMillisecond);

// The same ordering on the plain scan of every play for every check.
void BM_OrdenarCarpeta2000Referencia(benchmark::State& st) {
  auto& e = estacion();
  auto d = e.datos();
  auto pedidos = e.ids(2000);
  for (auto _ : st) {
    std::vector<Escucha> escuchas = d.escuchas.todas();
    std::vector<int64_t> ids = filtrar_candidatos_validos(pedidos, d.tabla);
    ReglasRotacion r = d.reglas;
    r.relajar_si_falta = true;
    uint64_t azar = static_cast<uint64_t>(kAhora) | 1;
    int64_t t = kAhora, inicio = inicio_dia_local(kAhora, 0);
    while (!ids.empty()) {
      auto el = prueba::referencia::elegir(ids, d.tabla, t, escuchas, r, inicio, azar, std::nullopt);
      const Candidato& c = d.tabla.at(el->cancion_id);
      escuchas.push_back(escucha_de(c, t));
      std::erase(ids, c.id);
      t += static_cast<int64_t>(std::max(c.duracion, 1.0) * 1000.0);
    }
    benchmark::DoNotOptimize(escuchas);
  }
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

}  // namespace

BENCHMARK_MAIN();

// Filling a playlist from its format: 250 picks over categories of 5,000 songs each, against a
// year of play history (the rotation engine's indexes keep each pick away from a full scan). Goal:
// the 250 picks cost at most what the fresh library load before them costs.
#include "metas_bench.hpp"

#include <filesystem>
#include <string>

#include "apoyo_bench.hpp"
#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/despacho.hpp"
#include "core/rutinas.hpp"
#include "log/llenado_lista.hpp"
#include "scheduling/candidatos.hpp"
#include "scheduling/reglas_rotacion.hpp"
#include "shell/app.hpp"

using namespace orquil;

namespace {

// Builds a throwaway station in a temporary folder, then times two things in each iteration:
// filling the list, and loading the candidates with their recent plays from a newly opened
// database. Both use the same `ahora`, the moment the seeded history ends, so they face the same
// plays. The goal is recorded as the ratio of the two medians.
void BM_LlenarFormatoLista(benchmark::State& st) {
  auto carpeta = carpeta_temporal();
  auto ctx = crear_contexto(carpeta, std::make_shared<HubEventos>());
  preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>());
  int64_t ahora = ahora_ms();
  int64_t lista = 0;
  json filas = json::array();
  {
    // One transaction holds the whole seed, so some 156,000 inserts share a single commit; the
    // block closes this connection before any timing.
    auto bd = abrir_base(*ctx);
    if (!bd) std::abort();
    Transaccion tx(*bd);
    auto cancion = bd->preparar(
        "INSERT INTO canciones (ruta, titulo, artista, album, duracion, categoria_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    auto escucha = bd->preparar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id, duracion) VALUES ('2024-01-01', '00:00:00', ?1, ?2, ?3, 'Música', 'cancion', 'auto', ?4, 200)");
    int64_t n = 0;
    for (int cat = 0; cat < 5; ++cat) {
      bd->ejecutar("INSERT INTO categorias (nombre, clase) VALUES (?1, 'musica')", "Bench " + std::to_string(cat));
      // Read before the songs go in, since their inserts would replace the last id.
      int64_t cat_id = bd->ultimo_id();
      filas.push_back({{"categoria_id", cat_id}, {"cantidad", 10}});
      for (int i = 0; i < 5000; ++i, ++n) {
        cancion.reiniciar();
        cancion.bind_todos("/b/" + std::to_string(n) + ".mp3", "T" + std::to_string(n), "Artista " + std::to_string(n % 1500),
                           "Album " + std::to_string(n % 3000), 150.0 + double(n % 120), cat_id);
        cancion.ejecutar();
      }
    }
    // A year of plays, one song every 4 minutes.
    for (int64_t k = 0; k < 365LL * 24 * 15; ++k) {
      // 7919 shares no factor with the 25,000 songs, so the plays reach every song before
      // repeating one: k = 0, 1, 2, 3, 4 give ids 1, 7920, 15839, 23758, 6677. Ids start at 1 but
      // titles at T0, hence `id - 1` below.
      int64_t id = 1 + (k * 7919) % n;
      escucha.reiniciar();
      escucha.bind_todos(ahora - k * 240000, "T" + std::to_string(id - 1), "Artista " + std::to_string((id - 1) % 1500), id);
      escucha.ejecutar();
    }
    // Five rows of 10 songs make 50 a round, and five rounds give the 250 picks.
    bd->ejecutar("INSERT INTO listas_reproduccion (nombre, formato) VALUES ('Bench', ?1)",
                 a_texto(json{{"filas", filas}, {"vueltas", 5}}));
    lista = bd->ultimo_id();
    tx.confirmar();
  }
  metas::Vueltas v, carga;
  for (auto _ : st) {
    v.medir([&] {
      auto r = llenar_formato_lista(*ctx, lista, -300, ahora);
      if (!r) st.SkipWithError(r.error().c_str());
      benchmark::DoNotOptimize(r);
    });
    // Keeps the load out of the benchmark's own reported time; `carga` still times it with its own
    // clock.
    st.PauseTiming();
    carga.medir([&] {
      auto bd = abrir_base(*ctx);
      auto c = cargar_candidatos(*bd, ahora);
      benchmark::DoNotOptimize(cargar_escuchas_recientes(*bd, *c, ahora, leer_reglas_rotacion(*bd)));
    });
    st.ResumeTiming();
  }
  metas::como_maximo("llenar 250 de una lista / una carga de candidatas y escuchas", v.mediana() / carga.mediana(), 2.0,
                     "×");
  // The context goes before the folder it was created on is deleted.
  ctx.reset();
  std::filesystem::remove_all(carpeta);
}
BENCHMARK(BM_LlenarFormatoLista)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()

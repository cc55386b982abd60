// Reading every clock with its elements, as the generation context does once per generation:
// leer_clocks re-runs one element statement per clock; the reference prepares it for every clock.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include "core/base.hpp"
#include "scheduling/clocks.hpp"

namespace {

using namespace orquil;

struct BaseConClocks {
  explicit BaseConClocks(int64_t clocks) : carpeta(carpeta_temporal()), bd(std::move(abrir_base(carpeta).valor())) {
    Transaccion tx(bd);
    for (int64_t c = 1; c <= clocks; ++c) {
      bd.ejecutar("INSERT INTO clocks (id, nombre, color, objetivo_min) VALUES (?1, ?2, '#3d8bff', 60)", c,
                  "Clock " + std::to_string(c));
      for (int64_t i = 0; i < 20; ++i)
        bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, categoria_id, titulo, duracion_seg) "
                    "VALUES (?1, ?2, 'categoria', 1, '', 0)",
                    c, i);
    }
    tx.confirmar();
  }
  ~BaseConClocks() { std::filesystem::remove_all(carpeta); }
  std::filesystem::path carpeta;
  Bd bd;
};

// The reference: the clocks, then every clock's elements with the statement prepared afresh.
std::vector<Clock> leer_preparando_cada_vez(Bd& bd) {
  std::vector<Clock> clocks;
  auto filas = bd.preparar("SELECT id, nombre FROM clocks ORDER BY nombre COLLATE NOCASE");
  while (filas.paso()) clocks.push_back(Clock{filas.entero(0), filas.texto(1), "", 60, {}, {}});
  for (auto& c : clocks) {
    auto s = bd.consultar(
        "SELECT tipo, categoria_id, cancion_id, titulo, duracion_seg, corte_id FROM clock_elementos "
        "WHERE clock_id = ?1 ORDER BY orden",
        *c.id);
    while (s.paso()) c.elementos.push_back(ElementoClock{s.texto(0), s.opt_entero(1), {}, s.texto(3), s.entero(4), {}});
  }
  return clocks;
}

// Both timed in turn (reference, program, reference, …), so both meet the same moments of the
// machine.
void BM_LeerClocks(benchmark::State& estado) {
  BaseConClocks b(estado.range(0));
  metas::Intercaladas turnos;
  for (auto _ : estado)
    turnos.medir(
        [&] {
          auto r = leer_clocks(b.bd);
          if (!r) estado.SkipWithError(r.error().c_str());
          benchmark::DoNotOptimize(r);
        },
        [&] { benchmark::DoNotOptimize(leer_preparando_cada_vez(b.bd)); });
  estado.counters["programa_us"] = turnos.programa.mediana() * 1000;
  estado.counters["referencia_us"] = turnos.referencia.mediana() * 1000;
  metas::como_maximo(
      "leer_clocks de " + std::to_string(estado.range(0)) + " clocks / preparando la consulta en cada uno", turnos,
      1.0);
}
BENCHMARK(BM_LeerClocks)->Arg(10)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

ORQUIL_BENCH_MAIN()

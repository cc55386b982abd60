// The running order at a day's size: a generated day of 1,500 rows put on air, and the running
// order of 1,500 rows (100 of them hand-picked lists) read back as the page asks for it. Goals: the
// day put on air within 200 ms, and the reading, a fresh program's first one too, at most as long
// as the sqlite3 program writing the same rows as JSON, timed in turn with it.
#include "metas_bench.hpp"

#include <filesystem>
#include <string>

#include "programa_bench.hpp"
#include "core/base.hpp"
#include "core/despacho.hpp"
#include "shell/app.hpp"

using namespace orquil;

namespace {

std::string hora_de(int i) {
  int s = i * 57;
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", (s / 3600) % 24, (s / 60) % 60, s % 60);
  return b;
}

json dia(int filas, int listas) {
  json items = json::array();
  for (int i = 0; i < filas; ++i) {
    bool lista = i % (filas / listas) == 0;
    json ids = json::array();
    if (lista)
      for (int k = 0; k < 8; ++k) ids.push_back(1 + (i + k) % 500);
    items.push_back({{"id", -i - 1},
                     {"hora", hora_de(i)},
                     {"titulo", "Canción " + std::to_string(i)},
                     {"artista", "Artista " + std::to_string(i % 300)},
                     {"categoria", "Música"},
                     {"tipo", lista ? "lista" : "cancion"},
                     {"ruta", "/musica/" + std::to_string(i) + ".mp3"},
                     {"cancion_id", 1 + i % 500},
                     {"duracion", 200.4},
                     {"lista_carpeta", nullptr},
                     {"lista_cancion_ids", ids},
                     {"modo_transicion", "esperar_fin"}});
  }
  return items;
}

using Estacion = ProgramaBench;

void BM_AplicarPautaGenerada(benchmark::State& st) {
  Estacion e;
  json args = {{"items", dia(1500, 100)}};
  metas::Vueltas v;
  for (auto _ : st)
    v.medir([&] {
      auto r = ejecutar_comando(*e.ctx, "aplicar_pauta_generada", args);
      if (!r) st.SkipWithError(r.error().c_str());
      benchmark::DoNotOptimize(r);
    });
  metas::como_maximo("poner al aire un día de 1.500 filas", v.mediana(), 200, "ms");
}
BENCHMARK(BM_AplicarPautaGenerada)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Read back in turn with the sqlite3 program writing the same rows, the first reading of a fresh
// program apart from the rest.
void BM_ObtenerPauta(benchmark::State& st) {
  Estacion e;
  (void)ejecutar_comando(*e.ctx, "aplicar_pauta_generada", json{{"items", dia(1500, 100)}});
  auto referencia = [&] {
    metas::ms_sqlite3_una_vez(
        e.carpeta,
        "SELECT p.*, (SELECT json_group_array(cancion_id) FROM (SELECT cancion_id FROM pauta_lista_items i "
        "WHERE i.pauta_id = p.id ORDER BY orden)) FROM pauta p ORDER BY hora, id");
  };
  auto obtener = [&](Contexto& ctx) {
    auto r = ejecutar_comando_respuesta(ctx, "obtener_pauta", json::object());
    if (!r) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(sobre_respuesta(std::move(r)));
  };
  metas::Intercaladas primera, v;
  for (int k = 0; k < 3; ++k) {
    auto ctx = crear_contexto(e.carpeta, std::make_shared<HubEventos>());
    preparar_aplicacion(*ctx, std::make_shared<MedidorSilencio>());
    primera.medir([&] { obtener(*ctx); }, referencia);
  }
  for (auto _ : st) v.medir([&] { obtener(*e.ctx); }, referencia);
  metas::como_maximo("obtener_pauta de 1.500 filas / sqlite3 -json de las mismas filas", v, 1.0);
  metas::como_maximo("obtener_pauta de 1.500 filas, primera del programa / sqlite3 -json de las mismas filas", primera,
                     1.0);
}
BENCHMARK(BM_ObtenerPauta)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

ORQUIL_BENCH_MAIN()

// The final-log generator through the real program in server mode: a station built with the
// commands from audio files, then generation, validation, simulation, a scenario comparison and
// the automatic correction of a log the operator left short.
#include <gtest/gtest.h>

#include <ctime>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"

namespace orquil::prueba {
namespace {

json valor(const json& respuesta) {
  EXPECT_EQ(respuesta["ok"], true) << respuesta;
  return respuesta.value("valor", json());
}

// Tomorrow: a day generated whole, from its first hour (today's would start at the hour it is now).
std::string manana_utc() {
  std::time_t t = std::time(nullptr) + 86400;
  char texto[16];
  std::strftime(texto, sizeof texto, "%Y-%m-%d", std::gmtime(&t));
  return texto;
}

TEST(ExtremoGeneracion, DeLaBibliotecaALaAutocorreccion) {
  ServidorPrueba s;
  CarpetaTemporal musica;
  for (int i = 0; i < 16; ++i)
    escribir_wav(musica / ("tema" + std::to_string(10 + i) + ".wav"), tono(40.0 + 2 * i, 330, 0.2, 1, 8000), 1, 8000);
  json canciones = valor(s.comando("importar_rutas", {{"rutas", {musica.ruta().string()}}}));
  ASSERT_EQ(canciones.size(), 16u);
  std::vector<int64_t> ids;
  for (const auto& c : canciones) ids.push_back(c["id"]);

  json categorias = valor(s.comando("guardar_categoria", {{"nombre", "Tropical E2E"}, {"clase", "musica"}, {"color", "#123456"}}));
  const int64_t cat = categorias.back()["id"];
  valor(s.comando("editar_canciones", {{"ids", ids}, {"cambios", {{"categoria_id", cat}}}}));
  for (size_t i = 0; i < ids.size(); ++i)
    valor(s.comando("editar_canciones", {{"ids", {ids[i]}}, {"cambios", {{"artista", "Grupo " + std::to_string(i)}}}}));
  // Loose rules, so every correction finds a song that keeps them.
  valor(s.comando("guardar_reglas_rotacion",
                  {{"reglas", {{"separacion_cancion_min", 20}, {"separacion_artista_min", 0}, {"separacion_album_min", 0},
                               {"max_cancion_por_dia", 0}, {"max_artista_por_hora", 0}}},
                   {"separaciones", json::array()}}));
  json clocks = valor(s.comando(
      "guardar_clock", {{"clock", {{"nombre", "Hora E2E"}, {"color", "#224466"}, {"objetivo_min", 10},
                                   {"relleno_categoria_id", cat},
                                   {"elementos", json::array({{{"tipo", "categoria"}, {"categoria_id", cat}}})}}}}));
  const int64_t clock = clocks[0]["id"];
  json celdas = json::array();
  for (int d = 0; d < 7; ++d)
    for (int h = 0; h < 24; ++h) celdas.push_back({{"dia", d}, {"hora", h}, {"clock_id", clock}});
  valor(s.comando("guardar_rejilla_semana", {{"celdas", celdas}}));

  const std::string fecha = manana_utc();
  json log = valor(s.comando("generar_log_final", {{"fecha", fecha}, {"desdeHora", 0}, {"offsetMin", 0}}));
  ASSERT_EQ(log["resumen"].size(), 24u);
  EXPECT_EQ(log["resumen"][5]["clock"], "Hora E2E");
  EXPECT_LE(std::abs(log["resumen"][5]["desfase_seg"].get<int64_t>()), 90) << log["resumen"][5];
  json validado = valor(s.comando("validar_log_final", {{"fecha", fecha}, {"offsetMin", 0}}));
  EXPECT_EQ(validado["items"].size(), log["items"].size());

  json sim = valor(s.comando("simular_programacion", {{"horas", 3}, {"offsetMin", 0}}));
  ASSERT_EQ(sim["horas"].size(), 3u);
  EXPECT_EQ(sim["resumen"]["horas"], 3);
  EXPECT_GT(sim["resumen"]["canciones"].get<int64_t>(), 0);
  json comp = valor(s.comando("comparar_escenario", {{"horas", 2}, {"offsetMin", 0}, {"escenario", {{"reglas", nullptr}}}}));
  EXPECT_EQ(comp["actual"], comp["con_cambios"]);

  // The operator drops three songs of 5 a. m.: the hour falls short and the correction fills it.
  json items = json::array();
  int quitadas = 0;
  for (const auto& i : validado["items"]) {
    if (i["bloque_hora"] == 5 && quitadas < 3) {
      ++quitadas;
      continue;
    }
    items.push_back(i);
  }
  json guardado = valor(s.comando("guardar_log_final", {{"fecha", fecha}, {"items", items}, {"offsetMin", 0}}));
  EXPECT_LT(guardado["resumen"][5]["desfase_seg"].get<int64_t>(), -61);
  json corregido = valor(s.comando("autocorregir_log_final", {{"fecha", fecha}, {"offsetMin", 0}}));
  ASSERT_FALSE(corregido["cambios"].empty());
  EXPECT_EQ(corregido["cambios"][0].get<std::string>().rfind("5 a. m.: ", 0), 0u) << corregido["cambios"];
  EXPECT_GT(corregido["log"]["resumen"][5]["desfase_seg"].get<int64_t>(),
            guardado["resumen"][5]["desfase_seg"].get<int64_t>());
  EXPECT_EQ(corregido["log"]["editado"], true);
  EXPECT_EQ(valor(s.comando("obtener_log_final", {{"fecha", fecha}})), corregido["log"]);
}

}  // namespace
}  // namespace orquil::prueba

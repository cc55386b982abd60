// The rotation commands through the real program: tagged files imported, a category that gathers
// them by genre, plays recorded, then the engine's four commands; and the rules in one-command mode.
#include <gtest/gtest.h>

#include "apoyo_horas.hpp"
#include "audio_fixturas.hpp"
#include "core/rutinas.hpp"
#include "library/escritura_etiquetas.hpp"

namespace orquil::prueba {
namespace {

// One data folder serves the whole test, so the steps lean on each other: the play of "Uno"
// recorded below decides the later choices, the order and the exposure counts.
TEST(ExtremoRotacion, DeLaImportacionALaEleccion) {
  ServidorPrueba s;
  CarpetaTemporal musica;
  struct Archivo {
    std::string nombre, titulo, artista, album;
  };
  // "Dos" differs from "Uno" in artist and album by blanks and capitals alone, so both fall under
  // the same artist and album rules, while "Tres" shares neither.
  std::vector<Archivo> archivos = {{"uno.mp3", "Uno", "Ana", "Disco"},
                                   {"dos.mp3", "Dos", " ANA ", "disco"},
                                   {"tres.mp3", "Tres", "Luis", "Otro"}};
  for (const auto& a : archivos) {
    auto ruta = musica / a.nombre;
    escribir_mp3(ruta, tono(1.5, 440, 0.3, 2, 44100), 2, 44100);
    auto r = escribir_etiquetas(ruta.string(), {a.titulo, a.artista, a.album, "Cumbia", std::nullopt}, std::nullopt,
                                std::nullopt);
    // A failed tag write stops the test here, because the category below finds its songs by the
    // genre in these tags.
    ASSERT_TRUE(r.ok()) << r.error();
  }
  json importadas = valor_de(s.comando("importar_rutas", {{"rutas", {musica.ruta().string()}}}));
  ASSERT_EQ(importadas.size(), 3u);
  std::map<std::string, int64_t> id;
  // The program hands out the ids, so the test looks them up by title instead of assuming 1, 2 and
  // 3.
  for (const auto& c : importadas) id[c["titulo"]] = c["id"];

  // The blanks around the name are trimmed, and "cumbia" still gathers the three files tagged
  // "Cumbia".
  json categorias = valor_de(s.comando("guardar_categoria", {{"nombre", " cumbia "}, {"clase", "musica"}, {"color", "#123456"}}));
  EXPECT_EQ(categorias.back()["nombre"], "cumbia");
  EXPECT_EQ(categorias.back()["canciones"], 3);

  int64_t ahora = ahora_ms();
  // The engine's minutes come from timestamp, ten minutes back, while the history queries at the
  // end go by the fixed fecha; the two need not agree.
  EXPECT_EQ(valor_de(s.comando("registrar_historial",
                            {{"entrada",
                              {{"fecha", "2026-12-14"}, {"hora", "10:00:00"}, {"timestamp", ahora - 10 * 60000},
                               {"titulo", "Uno"}, {"artista", "Ana"}, {"categoria", "Música"}, {"tipo", "cancion"},
                               {"origen", "manual"}, {"cancion_id", id["Uno"]}, {"duracion", 1.5}}}})),
            nullptr);

  // The single candidate breaks three rules and is still chosen, because relajar_si_falta is on by
  // default. Its warnings come in the order song, artist, album.
  json sola = valor_de(s.comando("elegir_por_reglas", {{"candidatos", {id["Uno"]}}, {"excluir", json::array()}, {"offsetMin", 0}}));
  EXPECT_EQ(sola["cancion_id"], id["Uno"]);
  EXPECT_EQ(sola["avisos"], json::array({"la misma canción sonó hace 10 min (regla: 180 min)",
                                         "el mismo artista sonó hace 10 min (regla: 30 min)",
                                         "el mismo álbum sonó hace 10 min (regla: 60 min)"}));
  EXPECT_TRUE(sola["motivo"].get<std::string>().starts_with(
      "Ninguna de las 1 canciones posibles cumplía todas las reglas. Se escogió esta porque fue la que menos rompió: "
      "la misma canción sonó hace 10 min"))
      << sola;
  json mejor = valor_de(s.comando("elegir_por_reglas",
                               {{"candidatos", {id["Uno"], id["Tres"]}}, {"excluir", json::array()}, {"offsetMin", 0}}));
  EXPECT_EQ(mejor["cancion_id"], id["Tres"]);
  EXPECT_EQ(mejor["avisos"], json::array());

  // The complying song first; then the lighter breaker (artist and album) before the heavier one.
  EXPECT_EQ(valor_de(s.comando("ordenar_por_reglas", {{"candidatos", {id["Uno"], id["Dos"], id["Tres"]}}, {"offsetMin", 0}})),
            json::array({id["Tres"], id["Dos"], id["Uno"]}));

  int64_t luego = ahora_ms() + 60000;
  // Steps may be objects or [id, time] pairs. The first has no earlier play of "Tres"; the second
  // meets the first one, a minute before it, so planned steps count as plays for those after them.
  json revision = valor_de(s.comando(
      "revisar_con_reglas",
      {{"pasos", {{{"cancion_id", id["Tres"]}, {"ts_ms", luego}}, json::array({id["Tres"], luego + 60000})}},
       {"offsetMin", 0}}));
  // Steps that comply are left out of the reply, so indice is needed to tell which step a row is
  // about.
  ASSERT_EQ(revision.size(), 1u) << revision;
  EXPECT_EQ(revision[0]["indice"], 1);
  EXPECT_EQ(revision[0]["titulo"], "Tres");
  EXPECT_EQ(revision[0]["motivos"][0], "la misma canción sonó hace 1 min (regla: 180 min)");

  // Choosing, ordering and reviewing record no play, so "Dos" and "Tres" stay at zero after all
  // the commands above.
  json exposicion = valor_de(s.comando("obtener_exposicion", {{"offsetMin", 0}}));
  ASSERT_EQ(exposicion.size(), 3u);
  for (const auto& fila : exposicion) {
    bool es_uno = fila["cancion_id"] == id["Uno"];
    EXPECT_EQ(fila["hoy"], es_uno ? 1 : 0);
    EXPECT_EQ(fila["semana"], es_uno ? 1 : 0);
  }

  EXPECT_EQ(valor_de(s.comando("obtener_historial", {{"fecha", "2026-12-14"}}))[0]["cancion_id"], id["Uno"]);
  EXPECT_EQ(valor_de(s.comando("obtener_fechas_con_historial")), json::array({"2026-12-14"}));

  // The two values given replace the song and artist separations; the fields left out read back as
  // their defaults, such as 60 for the album.
  auto [guardadas, estado] = comando_suelto(s.carpeta.ruta() / "datos", "guardar_reglas_rotacion",
                                            R"({"reglas":[10,5],"separaciones":[]})");
  EXPECT_EQ(estado, 0) << guardadas;
  // A separate run reads the rules back, so the values must have come from the data folder and not
  // from memory.
  auto [leidas, estado2] = comando_suelto(s.carpeta.ruta() / "datos", "obtener_reglas_rotacion");
  EXPECT_EQ(estado2, 0);
  EXPECT_EQ(leidas.substr(0, leidas.find_last_not_of("\n") + 1),
            R"({"separacion_cancion_min":10,"separacion_artista_min":5,"separacion_album_min":60,"max_cancion_por_dia":4,"max_artista_por_hora":2,"obligatorias_por_dia":2,"relajar_si_falta":true})");
  // A refused save (the name exists in other capitals) exits 1 and stores nothing.
  auto [nada, estado3] = comando_suelto(s.carpeta.ruta() / "datos", "guardar_categoria",
                                        R"({"nombre":"CUMBIA","clase":"musica","color":"#fff"})");
  EXPECT_EQ(estado3, 1) << nada;
  // Compared with the whole list returned when the category was created, so a changed colour or
  // count would show as well as a second category.
  EXPECT_EQ(valor_de(s.comando("obtener_categorias")), categorias);
}

}  // namespace
}  // namespace orquil::prueba

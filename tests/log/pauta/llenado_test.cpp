// Filling a playlist from its category format, at a fixed instant so every run picks the same.
#include <set>

#include "apoyo_pauta.hpp"
#include "log/llenado_lista.hpp"

namespace orquil::prueba {
namespace {

// Checks how a category format becomes a list of songs, at two levels: `plan` runs the planner
// alone and shows the picks, their start times and the start of the day, and `llenar` also stores
// the result in the playlist. Both are given this instant instead of the current time, so picks
// that depend on it can be repeated and compared. A test first creates categories and songs, then
// sets a format or passes one to `plan`. A fill that fails must leave the stored items alone.
constexpr int64_t kAhora = 1700000000000;  // 2023-11-14 22:13:20 UTC

// Each test gets a station with one empty playlist. `formato` stores its format, which `llenar`
// needs and `plan` does not, since it takes the format as an argument.
struct Llenado : PruebaPauta {
  int64_t lista = 0;
  void SetUp() override { lista = c.ok("crear_lista_reproduccion", {{"nombre", "Por categorías"}})[0]["id"].get<int64_t>(); }
  void formato(json f) { c.ok("guardar_formato_lista", {{"id", lista}, {"formato", std::move(f)}}); }
  Resultado<json> llenar(int64_t offset = 0, int64_t ahora = kAhora) {
    return llenar_formato_lista(*c.ctx, lista, offset, ahora);
  }
  json items() {
    for (const auto& l : c.ok("obtener_listas_reproduccion"))
      if (l["id"] == lista) return l["items"];
    return nullptr;
  }
  // A planner error is reported here and gives an empty plan, so callers check the size before
  // they index into it.
  PlanLlenado plan(const json& f, int64_t offset = 0) {
    auto bd = estacion.base();
    auto p = planear_llenado(bd, f.get<FormatoLista>(), offset, kAhora);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    return p.ok() ? *p : PlanLlenado{};
  }
};

TEST_F(Llenado, RowsArePlayedThroughInOrderForEveryPassWithTheirClassLabels) {
  int64_t musica = estacion.categoria("Baladas", "musica");
  int64_t jingles = estacion.categoria("Identificaciones", "jingle");
  estacion.canciones(musica, 8, "Balada");
  estacion.canciones(jingles, 4, "Jingle");
  // One pass is two ballads and one jingle, the second row having the default count of 1; three
  // passes give the nine items below.
  formato({{"filas", {{{"categoria_id", musica}, {"cantidad", 2}}, {{"categoria_id", jingles}}}}, {"vueltas", 3}});
  auto r = llenar();
  ASSERT_TRUE(r.ok()) << r.error();
  json it = items();
  EXPECT_EQ(columna<std::string>(it, "categoria"),
            (std::vector<std::string>{"Música", "Música", "Jingle", "Música", "Música", "Jingle", "Música", "Música", "Jingle"}));
  for (const auto& i : it) EXPECT_EQ(i["auto"], false);
}

TEST_F(Llenado, ASongRepeatsOnlyAfterEveryPlayableSongOfItsCategorySounded) {
  int64_t cat = estacion.categoria("Tres");
  auto ids = estacion.canciones(cat, 3, "Tema");
  CancionFixtura bloqueada;
  bloqueada.titulo = "Bloqueada";
  bloqueada.categoria_id = cat;
  bloqueada.uso = "bloqueada";
  int64_t id_bloqueada = estacion.cancion(bloqueada);
  // Five picks from three playable songs: the first three must be the three different ones, and
  // the other two can be nothing but repeats. The blocked song may not appear even then.
  PlanLlenado p = plan({{"filas", {{{"categoria_id", cat}, {"cantidad", 5}}}}});
  ASSERT_EQ(p.items.size(), 5u);
  std::set<int64_t> primeras;
  for (int i = 0; i < 3; ++i) primeras.insert(p.items[i].cancion_id);
  EXPECT_EQ(primeras, std::set<int64_t>(ids.begin(), ids.end()));
  for (const auto& i : p.items) EXPECT_NE(i.cancion_id, id_bloqueada);
}

TEST_F(Llenado, CountsAreBroughtIntoOneToFifty) {
  int64_t cat = estacion.categoria("Muchas");
  estacion.canciones(cat, 3, "Tema");
  struct Caso {
    uint32_t cantidad, vueltas;
    size_t esperados;
  };
  // The count and the passes are limited separately: 0 and 0 become 1 x 1, 70 becomes 50, 80
  // passes become 50, and 2 x 3 is left as it is. Three songs are enough because they repeat.
  for (const Caso& caso : {Caso{0, 0, 1}, Caso{70, 1, 50}, Caso{1, 80, 50}, Caso{2, 3, 6}}) {
    PlanLlenado p = plan({{"filas", {{{"categoria_id", cat}, {"cantidad", caso.cantidad}}}}, {"vueltas", caso.vueltas}});
    EXPECT_EQ(p.items.size(), caso.esperados) << caso.cantidad << " x " << caso.vueltas;
  }
}

TEST_F(Llenado, TheSimulatedClockMovesByEachSongsWholeMillisecondsAndAtLeastOneSecond) {
  int64_t cat = estacion.categoria("Cortas");
  for (double d : {2.0004, 0.4, 3.0}) {
    CancionFixtura c;
    c.titulo = "Dura " + std::to_string(d);
    c.artista = c.titulo;
    c.categoria_id = cat;
    c.duracion = d;
    estacion.cancion(c);
  }
  PlanLlenado p = plan({{"filas", {{{"categoria_id", cat}, {"cantidad", 3}}}}});
  ASSERT_EQ(p.items.size(), 3u);
  ASSERT_EQ(p.inicios_ms.front(), kAhora);
  auto bd = estacion.base();
  for (size_t i = 1; i < p.items.size(); ++i) {
    auto s = bd.consultar("SELECT duracion FROM canciones WHERE id = ?1", p.items[i - 1].cancion_id);
    ASSERT_TRUE(s.paso());
    // 2.0004 s loses its fraction of a millisecond and gives 2000, and 0.4 s is raised from 400 to
    // the minimum of 1000. The lengths are compared with == because they are the same literals
    // that were stored.
    int64_t esperado = s.real(0) == 2.0004 ? 2000 : s.real(0) == 0.4 ? 1000 : 3000;
    EXPECT_EQ(p.inicios_ms[i] - p.inicios_ms[i - 1], esperado) << s.real(0);
  }
}

TEST_F(Llenado, TheDayStartsAtTheLastLocalMidnight) {
  int64_t cat = estacion.categoria("Una");
  estacion.canciones(cat, 1);
  json f = {{"filas", {{{"categoria_id", cat}}}}};
  // The offset is in minutes added to UTC. At -240 it is 18:13:20 on the 14th, so the day began at
  // 04:00 UTC.
  EXPECT_EQ(plan(f, -240).inicio_dia_ms, 1699934400000);  // 2023-11-14 04:00:00 UTC
  // At +120 it is already 00:13:20 on the 15th. The expression takes the UTC midnight of the 14th,
  // adds a day and subtracts two hours: 22:00 UTC, 800 seconds before the instant.
  EXPECT_EQ(plan(f, 120).inicio_dia_ms, 1700000000000 - 1700000000000 % 86400000 + 86400000 - 7200000);
}

TEST_F(Llenado, TheSameInstantGivesTheSameFill) {
  int64_t cat = estacion.categoria("Muchas");
  estacion.canciones(cat, 40, "Tema");
  formato({{"filas", {{{"categoria_id", cat}, {"cantidad", 12}}}}});
  // The first fill leaves twelve items in the playlist, and the second must choose the same twelve
  // out of forty with those present.
  ASSERT_TRUE(llenar().ok());
  json primera = items();
  ASSERT_TRUE(llenar().ok());
  EXPECT_EQ(items(), primera);
}

TEST_F(Llenado, AFillThatEndsInAMessageOrAnErrorKeepsThePlaylistAsItWas) {
  int64_t vacia = estacion.categoria("Vacía");
  int64_t con_bloqueadas = estacion.categoria("Bloqueadas");
  CancionFixtura b;
  b.titulo = "No";
  b.categoria_id = con_bloqueadas;
  b.uso = "bloqueada";
  estacion.cancion(b);
  // This item is what the failed fills below must not remove.
  int64_t presente = estacion.cancion("Presente");
  c.ok("guardar_items_lista_reproduccion",
       {{"id", lista}, {"items", {{{"cancion_id", presente}, {"categoria", "Jingle"}, {"auto", true}}}}});
  std::string antes = estacion.volcado("listas_reproduccion_items");

  // The playlist has no format yet. The damaged one further down gives the same message.
  EXPECT_EQ(llenar().error(), "Esta lista no está armada por categorías.");
  formato({{"filas", json::array()}});
  EXPECT_EQ(llenar().error(), "Las categorías de esta lista no tienen canciones.");
  // An empty category, one whose single song is blocked and one that does not exist all count as
  // having no songs.
  formato({{"filas", {{{"categoria_id", vacia}}, {{"categoria_id", con_bloqueadas}}, {{"categoria_id", 999}}}}});
  EXPECT_EQ(llenar().error(), "Las categorías de esta lista no tienen canciones.");
  estacion.base().ejecutar("UPDATE listas_reproduccion SET formato = 'roto' WHERE id = ?1", lista);
  EXPECT_EQ(llenar().error(), "Esta lista no está armada por categorías.");
  // An unknown playlist is a database error, not one of the messages above.
  EXPECT_EQ(c.error("llenar_formato_lista", {{"id", 999}, {"offsetMin", 0}}), kSinFilas);
  EXPECT_EQ(estacion.volcado("listas_reproduccion_items"), antes);
}

// The command fills on the rotation memory's candidates and plays; a fresh load of both is the
// reference, before and after the history changes under it.
TEST_F(Llenado, TheFillOnTheMemoryPicksWhatAFreshLoadPicks) {
  int64_t a = estacion.categoria("Baladas");
  int64_t b = estacion.categoria("Rock");
  auto de_a = estacion.canciones(a, 12, "Balada");
  auto de_b = estacion.canciones(b, 9, "Rock");
  json f = {{"filas", {{{"categoria_id", a}, {"cantidad", 3}}, {{"categoria_id", b}, {"cantidad", 2}}}}, {"vueltas", 4}};
  formato(f);
  // Adds a play `hace_min` minutes before the fixed instant, straight into the history table, so
  // the memory is not told about it.
  auto sonar = [&](int64_t cancion, int64_t hace_min) {
    estacion.base().ejecutar(
        "INSERT INTO historial_reproduccion (fecha, hora, timestamp, titulo, artista, categoria, tipo, origen, "
        "cancion_id) VALUES ('2023-11-14', '21:00:00', ?1, 'x', 'Artista', 'Música', 'cancion', 'auto', ?2)",
        kAhora - hace_min * 60000, cancion);
  };
  auto elegidas = [&] {
    std::vector<int64_t> ids;
    for (const auto& i : items()) ids.push_back(i["cancion_id"].get<int64_t>());
    return ids;
  };
  auto de_plan = [&] {
    std::vector<int64_t> ids;
    for (const auto& i : plan(f, -300).items) ids.push_back(i.cancion_id);
    return ids;
  };
  for (int vez = 0; vez < 3; ++vez) {
    ASSERT_TRUE(llenar(-300).ok());
    // The plan has to be computed before the new plays go in, or it would see a history that the
    // fill did not. Twenty items are four passes of 3 + 2.
    EXPECT_EQ(elegidas(), de_plan()) << "vez " << vez;
    EXPECT_EQ(elegidas().size(), 20u);
    // Plays the memory has to notice before the next fill.
    sonar(de_a[vez], 30 + vez);
    // Each round plays a different song of both categories, so the next fill starts from a changed
    // history.
    sonar(de_b[vez], 90 + vez);
  }
}

TEST_F(Llenado, ASuccessfulFillReplacesEveryPresentItemStationElementsIncluded) {
  int64_t cat = estacion.categoria("Baladas");
  auto ids = estacion.canciones(cat, 2, "Balada");
  int64_t otra = estacion.cancion("Jingle suelto");
  c.ok("guardar_items_lista_reproduccion",
       {{"id", lista}, {"items", {{{"cancion_id", otra}, {"categoria", "Jingle"}, {"auto", true}}}}});
  formato({{"filas", {{{"categoria_id", cat}, {"cantidad", 2}}}}});
  // The command is given no instant, so the test compares sets: with a count equal to the two
  // songs there are, both must be chosen in some order, and the old jingle must be gone.
  json r = c.ok("llenar_formato_lista", {{"id", lista}, {"offsetMin", -300}});
  json it = r[0]["items"];
  std::set<int64_t> elegidas;
  for (const auto& i : it) elegidas.insert(i["cancion_id"].get<int64_t>());
  EXPECT_EQ(elegidas, std::set<int64_t>(ids.begin(), ids.end()));
  // The stored format survives the fill, with its default of one pass written out.
  EXPECT_EQ(r[0]["formato"], json({{"filas", {{{"categoria_id", cat}, {"cantidad", 2}}}}, {"vueltas", 1}}));
}

}  // namespace
}  // namespace orquil::prueba

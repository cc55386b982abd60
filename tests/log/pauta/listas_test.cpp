// Playlists: names, items, formats, deletion with its scheduled plays.
#include <algorithm>

#include <fmt/format.h>

#include "apoyo_pauta.hpp"
#include "core/rutinas.hpp"
#include "log/etiqueta_clase.hpp"
#include "log/listas.hpp"

namespace orquil::prueba {
namespace {

// Works on playlists through the commands and compares both the answers and the raw rows of the
// three tables involved: playlists, their items and their scheduled plays. Tests that expect a
// refusal or a failure take `foto_listas` before and after, so a partial write in any of the three
// shows. Songs come from the station fixture, which also makes chosen statements fail on demand.
// Formats are checked twice, as command arguments, where a bad one is an error, and as stored
// text, where it reads as no format.
struct Listas : PruebaPauta {
  // Creates a playlist and answers its id (the highest id with that name).
  int64_t nueva(const std::string& nombre) {
    // The command answers all playlists, and names may repeat, so the id is looked up instead of
    // taken from a position. It stays 0 if the name is not there.
    json todas = c.ok("crear_lista_reproduccion", {{"nombre", nombre}});
    int64_t id = 0;
    for (const auto& l : todas)
      if (l["nombre"] == recortar(nombre)) id = std::max(id, l["id"].get<int64_t>());
    return id;
  }
  // Names are stored trimmed, so `nueva` has to trim the name it was given before it can find it.
  static std::string recortar(const std::string& s) { return recortar_espacios(s); }
  // Answers null when no playlist has the id.
  json lista(int64_t id) {
    for (const auto& l : c.ok("obtener_listas_reproduccion"))
      if (l["id"] == id) return l;
    return nullptr;
  }
  std::string foto_listas() const {
    return estacion.volcado("listas_reproduccion") + "--\n" + estacion.volcado("listas_reproduccion_items") + "--\n" +
           estacion.volcado("listas_programadas");
  }
};

TEST_F(Listas, NamesAreTrimmedAndSortedWithoutAsciiCaseThenById) {
  EXPECT_EQ(c.ok("obtener_listas_reproduccion"), json::array());
  for (const char* n : {"b", "A", "a", "  Éxitos ", "éxitos"}) nueva(n);
  json todas = c.ok("obtener_listas_reproduccion");
  // "A" and "a" are equal without case, so their ids 2 and 3 decide, and "b", created first,
  // follows. Case is folded for ASCII alone: "É" and "é" remain different and sort after the plain
  // letters.
  EXPECT_EQ(columna<std::string>(todas, "nombre"), (std::vector<std::string>{"A", "a", "b", "Éxitos", "éxitos"}));
  EXPECT_EQ(columna<int64_t>(todas, "id"), (std::vector<int64_t>{2, 3, 1, 4, 5}));
  EXPECT_EQ(a_texto(todas[0]), R"({"id":2,"nombre":"A","items":[],"formato":null})");
  nueva("A");
  EXPECT_EQ(c.ok("obtener_listas_reproduccion").size(), 6u) << "names need not be unique";
}

TEST_F(Listas, ABlankNameIsRefusedAndARenameTrims) {
  int64_t id = nueva("Mañana");
  std::string antes = foto_listas();
  // A tab and a no-break space count as blank too.
  for (const char* blanco : {"", "   ", "\t\u00a0"}) {
    EXPECT_EQ(c.error("crear_lista_reproduccion", {{"nombre", blanco}}), "La lista necesita un nombre");
    EXPECT_EQ(c.error("renombrar_lista_reproduccion", {{"id", id}, {"nombre", blanco}}), "La lista necesita un nombre");
  }
  EXPECT_EQ(foto_listas(), antes);
  EXPECT_EQ(c.ok("renombrar_lista_reproduccion", {{"id", id}, {"nombre", " Tarde "}})[0]["nombre"], "Tarde");
  // Renaming an id that does not exist is no error and leaves the real playlist with its name.
  EXPECT_EQ(c.ok("renombrar_lista_reproduccion", {{"id", 99}, {"nombre", "Nadie"}})[0]["nombre"], "Tarde");
}

TEST_F(Listas, ItemsAreStoredInOrderAndSongsThatLeftTheLibraryAreNotAnswered) {
  int64_t id = nueva("Fija");
  int64_t a = estacion.cancion("A"), b = estacion.cancion("B");
  // An item may come as an object or as an array of its values in order. A missing `auto` is taken
  // as false, and the unknown member `otra` is dropped.
  json items = {{{"cancion_id", a}, {"categoria", "Música"}},
                json{b, "Jingle", true},
                {{"cancion_id", a}, {"categoria", "Música"}, {"auto", false}, {"otra", 1}}};
  json l = c.ok("guardar_items_lista_reproduccion", {{"id", id}, {"items", items}})[0];
  EXPECT_EQ(a_texto(l["items"]), fmt::format(R"([{{"cancion_id":{0},"categoria":"Música","auto":false}},)"
                                             R"({{"cancion_id":{1},"categoria":"Jingle","auto":true}},)"
                                             R"({{"cancion_id":{0},"categoria":"Música","auto":false}}])",
                                             a, b));
  // Deleting the song in the library does not touch the item rows: the answer goes from three
  // items to two, while the table still holds three lines.
  estacion.base().ejecutar("DELETE FROM canciones WHERE id = ?1", b);
  EXPECT_EQ(columna<int64_t>(lista(id)["items"], "cancion_id"), (std::vector<int64_t>{a, a}));
  std::string guardados = estacion.volcado("listas_reproduccion_items");
  EXPECT_EQ(std::count(guardados.begin(), guardados.end(), '\n'), 3) << "the row of the removed song stays stored";

  // An empty list clears all the rows, the one of the removed song included.
  EXPECT_EQ(c.ok("guardar_items_lista_reproduccion", {{"id", id}, {"items", json::array()}})[0]["items"], json::array());
  EXPECT_EQ(estacion.volcado("listas_reproduccion_items"), "");
}

TEST_F(Listas, ItemsForAnIdWithoutPlaylistAreNotWritten) {
  nueva("Existe");
  int64_t a = estacion.cancion("A");
  // The answer is still the whole list, with its one playlist, so the empty dump is what shows
  // that nothing was written for 42.
  json r = c.ok("guardar_items_lista_reproduccion", {{"id", 42}, {"items", {{{"cancion_id", a}, {"categoria", "M"}}}}});
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(estacion.volcado("listas_reproduccion_items"), "");
}

TEST_F(Listas, ItemRecordsAreCheckedBeforeAnythingIsWritten) {
  int64_t id = nueva("Fija");
  std::string antes = foto_listas();
  // A null `auto` is refused although leaving it out is allowed. The other two lack the category
  // and carry a song id that is not whole.
  for (const json& malo : {json{{"cancion_id", 1}, {"categoria", "M"}, {"auto", nullptr}},
                           json{{"cancion_id", 1}}, json{{"cancion_id", 1.5}, {"categoria", "M"}}}) {
    std::string e = c.error("guardar_items_lista_reproduccion", {{"id", id}, {"items", {malo}}});
    EXPECT_EQ(e.rfind("invalid args `items`", 0), 0u) << e;
  }
  EXPECT_EQ(foto_listas(), antes);
}

TEST_F(Listas, FormatsAreStoredInTheirCompactSpellingWithDefaultsFilledIn) {
  int64_t id = nueva("Por categorías");
  struct Caso {
    json formato;
    std::string guardado;
  };
  // A missing `cantidad` or `vueltas` is stored as 1, but a count of 0 is kept as 0. The last case
  // gives the format as nested arrays, with the largest 32-bit value for `vueltas`.
  const Caso casos[] = {
      {json{{"filas", json::array()}}, R"({"filas":[],"vueltas":1})"},
      {json{{"filas", {{{"categoria_id", 3}}, {{"categoria_id", 4}, {"cantidad", 0}, {"x", 1}}}}, {"vueltas", 2}},
       R"({"filas":[{"categoria_id":3,"cantidad":1},{"categoria_id":4,"cantidad":0}],"vueltas":2})"},
      {json::array({json::array({json::array({5, 2})}), 4294967295u}), R"({"filas":[{"categoria_id":5,"cantidad":2}],"vueltas":4294967295})"},
  };
  for (const auto& caso : casos) {
    json l = c.ok("guardar_formato_lista", {{"id", id}, {"formato", caso.formato}})[0];
    EXPECT_EQ(a_texto(l["formato"]), caso.guardado);
    // The column is read directly as well, so the stored text itself is held to this spelling and
    // not just the answer.
    auto bd = estacion.base();
    auto s = bd.consultar("SELECT formato FROM listas_reproduccion WHERE id = ?1", id);
    ASSERT_TRUE(s.paso());
    EXPECT_EQ(s.texto(0), caso.guardado);
  }
  // Leaving `formato` out removes the stored format.
  EXPECT_TRUE(c.ok("guardar_formato_lista", {{"id", id}})[0]["formato"].is_null());
}

TEST_F(Listas, InvalidCountsRejectAnArgumentAndReadAsNoFormatWhenStored) {
  int64_t id = nueva("Por categorías");
  c.ok("guardar_formato_lista", {{"id", id}, {"formato", {{"filas", json::array()}}}});
  std::string antes = foto_listas();
  // In order: a negative count, a fractional one, a number of passes one above the 32-bit limit,
  // no `filas`, and a row without its category.
  const json malos[] = {
      json{{"filas", {{{"categoria_id", 3}, {"cantidad", -1}}}}},
      json{{"filas", {{{"categoria_id", 3}, {"cantidad", 1.5}}}}},
      json{{"filas", json::array()}, {"vueltas", 4294967296u}},
      json{{"vueltas", 1}},
      json{{"filas", {{{"cantidad", 1}}}}},
  };
  for (const auto& malo : malos) {
    std::string e = c.error("guardar_formato_lista", {{"id", id}, {"formato", malo}});
    EXPECT_EQ(e.rfind("invalid args `formato`", 0), 0u) << e;
    // The same value read as stored text gives no format instead of an error.
    EXPECT_FALSE(leer_formato_lista(a_texto(malo))) << a_texto(malo);
  }
  EXPECT_EQ(foto_listas(), antes);
  // These are written past the command. The list must still be answered with a null format, even
  // when valid JSON is followed by extra text.
  for (const char* guardado : {"no es json", R"({"filas":[]} x)", R"({"vueltas":1})", R"({"filas":[{"categoria_id":1,"cantidad":-2}]})"}) {
    estacion.base().ejecutar("UPDATE listas_reproduccion SET formato = ?1 WHERE id = ?2", guardado, id);
    EXPECT_TRUE(lista(id)["formato"].is_null()) << guardado;
  }
}

TEST_F(Listas, DeletingAPlaylistTakesItsItemsAndOnlyItsPendingScheduledPlays) {
  int64_t id = nueva("Se va"), otra = nueva("Queda");
  int64_t a = estacion.cancion("A");
  for (int64_t l : {id, otra}) c.ok("guardar_items_lista_reproduccion", {{"id", l}, {"items", {{{"cancion_id", a}, {"categoria", "M"}}}}});
  auto bd = estacion.base();
  for (const char* estado : {"pendiente", "aplicada", "vencida"})
    bd.ejecutar("INSERT INTO listas_programadas (lista_id, fecha, hora, estado) VALUES (?1, '2030-01-01', '08:00:00', ?2)", id, estado);
  // No state is given here, and the column's default makes it pending.
  bd.ejecutar("INSERT INTO listas_programadas (lista_id, fecha, hora) VALUES (?1, '2030-01-01', '08:00:00')", otra);

  json r = c.ok("eliminar_lista_reproduccion", {{"id", id}});
  EXPECT_EQ(columna<std::string>(r, "nombre"), (std::vector<std::string>{"Queda"}));
  EXPECT_EQ(estacion.volcado("listas_reproduccion_items"), fmt::format("{}|0|{}|M|0|\n", otra, a));
  json programadas = c.ok("obtener_listas_programadas");
  // All the plays share date and time, so they come in id order. The pending one of the deleted
  // playlist is gone; its applied and expired ones stay, under a substitute name.
  EXPECT_EQ(columna<std::string>(programadas, "estado"), (std::vector<std::string>{"aplicada", "vencida", "pendiente"}));
  EXPECT_EQ(columna<std::string>(programadas, "lista_nombre"),
            (std::vector<std::string>{"(lista borrada)", "(lista borrada)", "Queda"}));
}

TEST_F(Listas, AFailedDeleteKeepsThePlaylistItsItemsAndItsScheduledPlays) {
  int64_t id = nueva("Protegida");
  int64_t a = estacion.cancion("A");
  c.ok("guardar_items_lista_reproduccion", {{"id", id}, {"items", {{{"cancion_id", a}, {"categoria", "M"}}}}});
  estacion.base().ejecutar("INSERT INTO listas_programadas (lista_id, fecha, hora) VALUES (?1, '2030-01-01', '08:00:00')", id);
  // The condition "1" makes any deletion of a playlist fail. By then its items or plays may
  // already have been deleted, and they must come back.
  estacion.fallar_si("listas_reproduccion", "DELETE", "1", "falla provocada");
  // This one fails just for song 666, the second of two items, so the first insert and the removal
  // of the old rows have to be undone.
  estacion.fallar_si("listas_reproduccion_items", "INSERT", "NEW.cancion_id = 666", "falla provocada");
  std::string antes = foto_listas();
  EXPECT_EQ(c.error("eliminar_lista_reproduccion", {{"id", id}}), "falla provocada");
  EXPECT_EQ(c.error("guardar_items_lista_reproduccion",
                    {{"id", id}, {"items", {{{"cancion_id", a}, {"categoria", "M"}}, {{"cancion_id", 666}, {"categoria", "M"}}}}}),
            "falla provocada");
  EXPECT_EQ(foto_listas(), antes);
}

// No class, an unknown one and an empty one all give "Música". The match is exact, so "Jingle"
// with a capital is unknown, while sweeper and pisador share the label of jingle.
TEST(EtiquetaDeClase, EveryClassHasItsLabelComparedExactly) {
  const std::pair<std::optional<std::string>, const char*> casos[] = {
      {std::nullopt, "Música"}, {"musica", "Música"},   {"otro", "Otro"},         {"promo", "Promoción"},
      {"jingle", "Jingle"},     {"sweeper", "Jingle"},  {"pisador", "Jingle"},    {"programa", "Programa"},
      {"comercial", "Comercial"}, {"Jingle", "Música"}, {"", "Música"},
  };
  for (const auto& [clase, etiqueta] : casos) EXPECT_EQ(etiqueta_de_clase(clase), etiqueta) << clase.value_or("(sin clase)");
}

}  // namespace
}  // namespace orquil::prueba

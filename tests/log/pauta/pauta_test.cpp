// Running order rows, their list songs, the swap and the batch edits.
#include "apoyo_pauta.hpp"
#include "core/json.hpp"

namespace orquil::prueba {
namespace {

using Pauta = PruebaPauta;

// Times are compared as text, not as clock values: "10:00" sorts before "9:00", and "08:00" before
// "08:00:00" because it is a prefix of it. The two equal "08:00:00" rows fall back on the id, so
// the one created first comes first.
TEST_F(Pauta, RowsComeByTimeTextThenById) {
  for (const char* h : {"10:00", "9:00", "08:00:30", "08:00", "08:00:00", "08:00:00"}) c.ok("crear_item_pauta", fila_pagina(h, h));
  json p = c.ok("obtener_pauta");
  EXPECT_EQ(columna<std::string>(p, "hora"),
            (std::vector<std::string>{"08:00", "08:00:00", "08:00:00", "08:00:30", "10:00", "9:00"}));
  auto ids = columna<int64_t>(p, "id");
  EXPECT_LT(ids[1], ids[2]);
}

TEST_F(Pauta, EmptyOrderIsAnEmptyArray) { EXPECT_EQ(c.ok("obtener_pauta"), json::array()); }

// The answer carries list songs only when `tipo` is exactly "lista" and no folder is set; "Lista"
// with a capital gets an empty array. Order and repeats are kept, as in 5, 3, 5.
TEST_F(Pauta, ListSongsAreAnsweredOnlyForHandPickedLists) {
  struct Caso {
    const char* tipo;
    json carpeta;
    std::vector<int64_t> esperado;
  };
  const Caso casos[] = {
      {"lista", nullptr, {5, 3, 5}},
      {"Lista", nullptr, {}},
      {"lista", "/musica/boleros", {}},
      {"cancion", nullptr, {}},
  };
  for (const auto& caso : casos) {
    json args = fila_pagina("07:00", caso.tipo, caso.tipo);
    args["listaCarpeta"] = caso.carpeta;
    args["listaCancionIds"] = {5, 3, 5};
    json p = c.ok("crear_item_pauta", args);
    // Each case adds a row at the same 07:00, so the id breaks the tie and the row just created is
    // the last one.
    EXPECT_EQ(p.back().at("lista_cancion_ids").get<std::vector<int64_t>>(), caso.esperado) << caso.tipo;
  }
  // Stored whole with orden from 0 whatever the kind; only the answer leaves them out.
  auto bd = estacion.base();
  // Row 1 is the first case's; the repeated song 5 takes two entries, told apart by their `orden`.
  auto s = bd.preparar("SELECT orden FROM pauta_lista_items WHERE pauta_id = 1 ORDER BY orden");
  std::vector<int64_t> ordenes;
  while (s.paso()) ordenes.push_back(s.entero(0));
  EXPECT_EQ(ordenes, (std::vector<int64_t>{0, 1, 2}));
}

// The comparison is on text, so it also fixes the key order and the number format: a duration sent
// as 180 is answered as 180.0, while one never sent is null. The arguments use camelCase keys, the
// answered record snake_case ones.
TEST_F(Pauta, RecordHasTwelveKeysInOrderAndDurationsKeepTheirValue) {
  json a = fila_pagina("06:00", "Uno", "cancion");
  a["duracion"] = 200.4;
  a["cancionId"] = 7;
  a["ruta"] = "/musica/uno.mp3";
  c.ok("crear_item_pauta", a);
  json b = fila_pagina("06:01", "Dos");
  b["duracion"] = 180;
  c.ok("crear_item_pauta", b);
  c.ok("crear_item_pauta", fila_pagina("06:02", "Tres"));
  EXPECT_EQ(a_texto(c.ok("obtener_pauta")),
            R"([{"id":1,"hora":"06:00","titulo":"Uno","artista":"Artista","categoria":"Música","tipo":"cancion",)"
            R"("ruta":"/musica/uno.mp3","cancion_id":7,"duracion":200.4,"lista_carpeta":null,"lista_cancion_ids":[],)"
            R"("modo_transicion":"esperar_fin"},)"
            R"({"id":2,"hora":"06:01","titulo":"Dos","artista":"Artista","categoria":"Música","tipo":"manual",)"
            R"("ruta":null,"cancion_id":null,"duracion":180.0,"lista_carpeta":null,"lista_cancion_ids":[],)"
            R"("modo_transicion":"esperar_fin"},)"
            R"({"id":3,"hora":"06:02","titulo":"Tres","artista":"Artista","categoria":"Música","tipo":"manual",)"
            R"("ruta":null,"cancion_id":null,"duracion":null,"lista_carpeta":null,"lista_cancion_ids":[],)"
            R"("modo_transicion":"esperar_fin"}])");
}

// A row sent as "manual" with a song id already reads as "cancion" in the answer to its own
// creation, with no later read needed.
TEST_F(Pauta, ManualRowWithASongIsAnsweredAsSongByTheCommandThatStoredIt) {
  json a = fila_pagina("06:00", "Con canción", "manual");
  a["cancionId"] = 3;
  EXPECT_EQ(c.ok("crear_item_pauta", a)[0]["tipo"], "cancion");
}

TEST_F(Pauta, UpdateRewritesTheRowAndItsListSongs) {
  json a = fila_pagina("06:00", "Bloque", "lista");
  a["listaCancionIds"] = {4, 9};
  c.ok("crear_item_pauta", a);
  json cambio = fila_pagina("06:30", "Bloque nuevo", "lista");
  cambio["id"] = 1;
  cambio["listaCancionIds"] = {9};
  json p = c.ok("actualizar_item_pauta", cambio);
  EXPECT_EQ(p[0]["titulo"], "Bloque nuevo");
  EXPECT_EQ(p[0]["lista_cancion_ids"], json({9}));

  // Leaving the key out means an empty list, not "keep the present songs": a caller that wants to
  // keep them must send them again.
  cambio.erase("listaCancionIds");
  EXPECT_EQ(c.ok("actualizar_item_pauta", cambio)[0]["lista_cancion_ids"], json::array());
  // The stored entries must be gone too, since the answer alone could just be hiding them.
  EXPECT_EQ(estacion.volcado("pauta_lista_items"), "");
}

// The unknown id is no error: the call answers the order as it stands. Writing the songs without
// checking that the row exists would leave entries pointing at row 99.
TEST_F(Pauta, UpdateOfAnIdWithoutRowWritesNoListSongs) {
  c.ok("crear_item_pauta", fila_pagina("06:00", "Única"));
  std::string antes = foto_pauta();
  json cambio = fila_pagina("07:00", "Fantasma", "lista");
  cambio["id"] = 99;
  cambio["listaCancionIds"] = {1, 2};
  EXPECT_EQ(c.ok("actualizar_item_pauta", cambio).size(), 1u);
  EXPECT_EQ(foto_pauta(), antes);
}

TEST_F(Pauta, DeleteTakesTheRowsListSongsAndAnUnknownIdChangesNothing) {
  for (const char* t : {"A", "B"}) {
    json a = fila_pagina("06:00", t, "lista");
    a["listaCancionIds"] = {1, 2};
    c.ok("crear_item_pauta", a);
  }
  c.ok("eliminar_item_pauta", {{"id", 1}});
  // The columns read id, row, song, orden: entries 1 and 2 went with row 1, and row 2 keeps its
  // own with their ids untouched.
  EXPECT_EQ(estacion.volcado("pauta_lista_items"), "3|2|1|0|\n4|2|2|1|\n");
  std::string antes = foto_pauta();
  EXPECT_EQ(c.ok("eliminar_item_pauta", {{"id", 42}}).size(), 1u);
  EXPECT_EQ(foto_pauta(), antes);
}

TEST_F(Pauta, SwapTradesOnlyTheTimes) {
  json a = fila_pagina("06:00", "Primera", "lista");
  a["listaCancionIds"] = {8};
  c.ok("crear_item_pauta", a);
  c.ok("crear_item_pauta", fila_pagina("07:00", "Segunda"));
  // Ids and list songs stay with their rows; only the times move. Row 2 now has 06:00 and comes
  // first, row 1 follows at 07:00 with song 8.
  json p = c.ok("intercambiar_hora_pauta", {{"idA", 1}, {"idB", 2}});
  EXPECT_EQ(columna<std::string>(p, "titulo"), (std::vector<std::string>{"Segunda", "Primera"}));
  EXPECT_EQ(p[1]["hora"], "07:00");
  EXPECT_EQ(p[1]["lista_cancion_ids"], json({8}));

  std::string antes = foto_pauta();
  // The unknown id is tried on both sides, because a swap that wrote one row before finding the
  // other missing would show in the snapshot below. Swapping a row with itself is accepted and
  // changes nothing.
  EXPECT_EQ(c.error("intercambiar_hora_pauta", {{"idA", 1}, {"idB", 77}}), kSinFilas);
  EXPECT_EQ(c.error("intercambiar_hora_pauta", {{"idA", 77}, {"idB", 1}}), kSinFilas);
  EXPECT_EQ(c.ok("intercambiar_hora_pauta", {{"idA", 2}, {"idB", 2}}), c.ok("obtener_pauta"));
  EXPECT_EQ(foto_pauta(), antes);
}

TEST_F(Pauta, OptionalArgumentsMayBeNullAndWrongTypesAreRefusedBeforeWriting) {
  json a = fila_pagina("06:00", "Nulos");
  for (const char* k : {"ruta", "cancionId", "duracion", "listaCarpeta", "listaCancionIds"}) a[k] = nullptr;
  EXPECT_EQ(c.ok("crear_item_pauta", a).size(), 1u);
  std::string antes = foto_pauta();
  // Each row is valid but for one key, and the error must begin by naming that key. `hora` is
  // required, so null is refused there although the optional arguments accept it.
  for (auto [clave, valor] : std::vector<std::pair<std::string, json>>{
           {"cancionId", 1.5}, {"listaCancionIds", json({1, 2.5})}, {"duracion", "3"}, {"hora", nullptr}}) {
    json malo = fila_pagina("07:00", "Malo");
    malo[clave] = valor;
    EXPECT_EQ(c.error("crear_item_pauta", malo).rfind("invalid args `" + clave + "`", 0), 0u) << clave;
  }
  EXPECT_EQ(foto_pauta(), antes);
}

// ---- batch edits

json lote(json eliminar = json::array(), json horas = json::array(), json nuevos = json::array()) {
  return {{"eliminar", eliminar}, {"horas", horas}, {"nuevos", nuevos}};
}

// Batch records use snake_case keys, unlike the row commands' arguments, and carry no `tipo`: the
// row is stored as a song.
json nuevo(const std::string& hora, const std::string& titulo) {
  return {{"hora", hora}, {"titulo", titulo}, {"artista", "A"}, {"categoria", "Música"},
          {"ruta", "/m/" + titulo + ".mp3"}, {"cancion_id", 5}, {"duracion", 61.5}};
}

TEST_F(Pauta, BatchAppliesModesDeletesTimesAndInsertsInThatOrder) {
  for (const char* t : {"A", "B", "C", "D"}) {
    json a = fila_pagina("06:00", t, "lista");
    a["listaCancionIds"] = {1};
    a["modoTransicion"] = "corte";
    c.ok("crear_item_pauta", a);
  }
  // Row 1 is deleted and also named for a new time and a transition, which must not bring it back.
  // Row 3 moves to 09:00 and ties with both new rows, so ids decide: C, Nueva, Posicional. The
  // second new record is an array, its values taken by position.
  json args = lote({1}, {{{"id", 1}, {"hora", "05:00"}}, {{"id", 3}, {"hora", "09:00"}}},
                   {nuevo("09:00", "Nueva"), json{"09:00", "Posicional", "A", "Música", "/m/p.mp3", 6, 10}});
  // The transition travels in the member called `hora`. All four rows start as "corte", and only
  // that exact text keeps it: "CORTE" and the empty text both turn into "esperar_fin".
  args["transiciones"] = {{{"id", 2}, {"hora", "corte"}}, {{"id", 3}, {"hora", "CORTE"}}, {{"id", 4}, {"hora", ""}},
                          {{"id", 1}, {"hora", "corte"}}};
  json p = c.ok("aplicar_cambios_pauta", args);
  EXPECT_EQ(columna<std::string>(p, "titulo"), (std::vector<std::string>{"B", "D", "C", "Nueva", "Posicional"}));
  EXPECT_EQ(columna<std::string>(p, "modo_transicion"),
            (std::vector<std::string>{"corte", "esperar_fin", "esperar_fin", "esperar_fin", "esperar_fin"}));
  EXPECT_EQ(p[3]["tipo"], "cancion");
  EXPECT_EQ(p[3]["duracion"], 61.5);
  EXPECT_EQ(p[4]["cancion_id"], 6);
  EXPECT_EQ(p[0]["lista_cancion_ids"], json({1}));
  // The pattern is row 1, song 1, orden 0; the entries of the other rows have another number in
  // the row column and cannot match it.
  EXPECT_EQ(estacion.volcado("pauta_lista_items").find("|1|1|0|"), std::string::npos) << "list songs of row 1 stay";
}

TEST_F(Pauta, BatchWithoutTransitionsOrWithNullOnesChangesOnlyWhatItNames) {
  c.ok("crear_item_pauta", fila_pagina("06:00", "A"));
  std::string antes = foto_pauta();
  EXPECT_EQ(c.ok("aplicar_cambios_pauta", lote()).size(), 1u);
  // Ids 99 and 98 have no row: deleting or moving them is passed over without an error, and a null
  // `transiciones` counts as none.
  json args = lote({99}, {{{"id", 98}, {"hora", "01:00"}}});
  args["transiciones"] = nullptr;
  c.ok("aplicar_cambios_pauta", args);
  EXPECT_EQ(foto_pauta(), antes);
}

// Here null is as bad as missing: a batch record needs its duration and its song, which the row
// commands let be null.
TEST_F(Pauta, BatchRecordsWithAMissingOrNullMemberRejectTheWholeCall) {
  c.ok("crear_item_pauta", fila_pagina("06:00", "A"));
  std::string antes = foto_pauta();
  json sin_duracion = nuevo("07:00", "X");
  sin_duracion.erase("duracion");
  json sin_cancion = nuevo("07:00", "Y");
  sin_cancion["cancion_id"] = nullptr;
  for (const json& malo : {sin_duracion, sin_cancion}) {
    // The deletion of row 1 and the good record Z come along with the bad one, so the unchanged
    // snapshot at the end proves that nothing of the call was applied.
    std::string e = c.error("aplicar_cambios_pauta", lote({1}, json::array(), {nuevo("07:00", "Z"), malo}));
    EXPECT_EQ(e.rfind("invalid args `nuevos`", 0), 0u) << e;
  }
  EXPECT_EQ(c.error("aplicar_cambios_pauta", lote({1}, {{{"id", 1}}})).rfind("invalid args `horas`", 0), 0u);
  EXPECT_EQ(foto_pauta(), antes);
}

}  // namespace
}  // namespace orquil::prueba

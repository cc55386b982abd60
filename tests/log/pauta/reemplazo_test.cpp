// The template, the two wholesale replacements of the running order, and what every
// multi-statement write leaves behind when one of its statements fails.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <set>

#include "core/rutinas.hpp"
#include "log/tiempos_log.hpp"

#include "apoyo_pauta.hpp"

namespace orquil::prueba {
namespace {

using Plantilla = PruebaPauta;

TEST_F(Plantilla, RowCommandsWorkOnTheTemplateAndKeepManualRowsManual) {
  json a = fila_pagina("06:00", "Devocional", "manual");
  a["cancionId"] = 3;
  EXPECT_EQ(c.ok("crear_item_plantilla", a)[0]["tipo"], "manual");
  json l = fila_pagina("09:00", "Música", "lista");
  l["listaCancionIds"] = {4, 9};
  c.ok("crear_item_plantilla", l);
  json cambio = l;
  cambio["id"] = 2;
  cambio.erase("listaCancionIds");
  EXPECT_EQ(c.ok("actualizar_item_plantilla", cambio)[1]["lista_cancion_ids"], json::array());
  EXPECT_EQ(c.ok("obtener_pauta"), json::array()) << "the running order is another table";
  EXPECT_EQ(c.ok("eliminar_item_plantilla", {{"id", 7}}).size(), 2u);
  EXPECT_EQ(c.ok("eliminar_item_plantilla", {{"id", 1}}).size(), 1u);
}

TEST_F(Plantilla, CopyReplacesTheRunningOrderWithFreshIdsAndListSongs) {
  c.ok("crear_item_pauta", fila_pagina("05:00", "Vieja"));
  json manual = fila_pagina("06:00", "Devocional", "manual");
  manual["cancionId"] = 3;
  c.ok("crear_item_plantilla", manual);
  json lista = fila_pagina("09:00", "Mañana", "lista");
  lista["listaCancionIds"] = {4, 9};
  c.ok("crear_item_plantilla", lista);
  json carpeta = fila_pagina("12:00", "Carpeta", "lista");
  carpeta["listaCarpeta"] = "/musica/boleros";
  carpeta["listaCancionIds"] = {1};
  c.ok("crear_item_plantilla", carpeta);

  json p = c.ok("generar_pauta_desde_plantilla");
  EXPECT_EQ(columna<std::string>(p, "titulo"), (std::vector<std::string>{"Devocional", "Mañana", "Carpeta"}));
  EXPECT_EQ(p[0]["tipo"], "cancion");
  EXPECT_EQ(p[1]["lista_cancion_ids"], json({4, 9}));
  EXPECT_EQ(p[2]["lista_carpeta"], "/musica/boleros");
  EXPECT_EQ(estacion.volcado("pauta_lista_items"), "1|3|4|0|\n2|3|9|1|\n");

  // A second copy leaves the rows it repeats as they are. The devotional row is "manual" in the
  // template but reads as a song in today's order, so it is written again.
  json otra = c.ok("generar_pauta_desde_plantilla");
  EXPECT_EQ(columna<int64_t>(otra, "id"), (std::vector<int64_t>{5, 3, 4}));
  EXPECT_EQ(columna<std::string>(otra, "titulo"), columna<std::string>(p, "titulo"));
  EXPECT_EQ(c.ok("obtener_plantilla")[0]["tipo"], "manual") << "the template itself is never rewritten";
}

TEST_F(Plantilla, EmptyTemplateEmptiesTheRunningOrder) {
  c.ok("crear_item_pauta", fila_pagina("05:00", "Vieja"));
  EXPECT_EQ(c.ok("generar_pauta_desde_plantilla"), json::array());
  EXPECT_EQ(foto_pauta(), "--\n");
}

using PautaAlAire = PruebaPauta;

TEST_F(PautaAlAire, GeneratedDayReplacesEverythingInTheOrderSent) {
  json vieja = fila_pagina("00:30", "Temprana", "lista");
  vieja["listaCancionIds"] = {1, 2};
  c.ok("crear_item_pauta", vieja);

  json lista = item_generado(7, "08:00:00", "Lista", "lista");
  lista["lista_cancion_ids"] = {12, 5, 12};
  json cancion_con_lista = item_generado(7, "08:00:00", "Canción con lista");
  cancion_con_lista["lista_cancion_ids"] = {3};
  json manual = item_generado(-3, "07:00:00", "Manual con canción", "manual");
  manual["cancion_id"] = 4;
  manual["ruta"] = nullptr;
  json p = c.ok("aplicar_pauta_generada", {{"items", {lista, cancion_con_lista, manual}}});

  EXPECT_EQ(columna<std::string>(p, "titulo"),
            (std::vector<std::string>{"Manual con canción", "Lista", "Canción con lista"}));
  EXPECT_EQ(columna<int64_t>(p, "id"), (std::vector<int64_t>{4, 2, 3}));
  EXPECT_EQ(p[0]["tipo"], "cancion");
  EXPECT_EQ(p[1]["lista_cancion_ids"], json({12, 5, 12}));
  EXPECT_EQ(p[2]["lista_cancion_ids"], json::array());
  for (const char* k : {"ruta", "duracion", "lista_carpeta"}) EXPECT_TRUE(p[0][k].is_null()) << k;
  // The song row's list is stored although never answered; the old row's list is gone.
  EXPECT_EQ(estacion.volcado("pauta_lista_items"), "3|2|12|0|\n4|2|5|1|\n5|2|12|2|\n6|3|3|0|\n");

  EXPECT_EQ(c.ok("aplicar_pauta_generada", {{"items", json::array()}}), json::array());
  EXPECT_EQ(foto_pauta(), "--\n");
}

// The final log put on air sends today's earlier rows back as it read them: those rows stay as
// they are, ids and list songs included, so the row playing keeps its place and nothing that
// already sounded comes back as new.
TEST_F(PautaAlAire, RowsSentBackAsTheyWereReadStayAsTheyAre) {
  json lista = fila_pagina("06:00:00", "Mañana", "lista");
  lista["listaCancionIds"] = {4, 9};
  c.ok("crear_item_pauta", lista);
  json carpeta = fila_pagina("07:00:00", "Carpeta", "lista");
  carpeta["listaCarpeta"] = "/musica/boleros";
  carpeta["listaCancionIds"] = {1};  // stored, never answered: it stays with its row
  c.ok("crear_item_pauta", carpeta);
  c.ok("crear_item_pauta", fila_pagina("08:00:00", "Sonando"));
  c.ok("crear_item_pauta", fila_pagina("08:30:00", "Cambia"));
  c.ok("crear_item_pauta", fila_pagina("09:00:00", "Se va"));
  json antes = c.ok("obtener_pauta");
  ASSERT_EQ(antes.size(), 5u);

  json con_otro_id = antes[2];  // a caller that numbers its rows itself
  con_otro_id["id"] = 0;
  json cambiada = antes[3];
  cambiada["titulo"] = "Cambiada";
  json p = c.ok("aplicar_pauta_generada",
                {{"items", {antes[0], antes[1], con_otro_id, cambiada, antes[0], item_generado(-1, "10:00:00", "Del log")}}});

  EXPECT_EQ(p[0], antes[0]);
  EXPECT_EQ(p[2], antes[1]);
  EXPECT_EQ(p[3], antes[2]);
  EXPECT_EQ(columna<std::string>(p, "titulo"),
            (std::vector<std::string>{"Mañana", "Mañana", "Carpeta", "Sonando", "Cambiada", "Del log"}));
  EXPECT_EQ(columna<int64_t>(p, "id"), (std::vector<int64_t>{1, 7, 2, 3, 6, 8}))
      << "a changed row and a repeated one are new rows";
  EXPECT_EQ(estacion.volcado("pauta_lista_items"), "1|1|4|0|\n2|1|9|1|\n3|2|1|0|\n4|7|4|0|\n5|7|9|1|\n");
}

// A day put on air again after an edit that changed only the playing row's title or transition (a
// cutting event added after it), or the template copied over it: the row with the same audio at
// the same time is the row that was there, id and list songs included, so the page playing it
// does not take it for a new row and start its song again.
TEST_F(PautaAlAire, ARowWithTheSameAudioAtTheSameTimeKeepsItsIdAndTakesTheNewFields) {
  auto cancion = [](const std::string& hora, int64_t id) {
    json f = fila_pagina(hora, "Canción " + std::to_string(id), "cancion");
    f["ruta"] = "/m/" + std::to_string(id) + ".mp3";
    f["cancionId"] = id;
    f["duracion"] = 180;
    return f;
  };
  auto enviada = [](const json& leida, const std::string& titulo, const std::string& transicion) {
    json f = leida;
    f["id"] = -1;
    f["titulo"] = titulo;
    f["modo_transicion"] = transicion;
    return f;
  };
  auto plantilla = [&](const json& f) {
    json p = fila_pagina(f["hora"].get<std::string>(), f["titulo"].get<std::string>(), f["tipo"].get<std::string>());
    p["modoTransicion"] = f["modo_transicion"];
    p["categoria"] = f["categoria"];
    if (!f["ruta"].is_null()) p["ruta"] = f["ruta"];
    if (!f["cancion_id"].is_null()) p["cancionId"] = f["cancion_id"];
    if (!f["duracion"].is_null()) p["duracion"] = f["duracion"];
    if (!f["lista_cancion_ids"].empty()) p["listaCancionIds"] = f["lista_cancion_ids"];
    return p;
  };
  struct Caso {
    const char* via;
    bool por_plantilla;
  };
  for (const Caso& caso : {Caso{"aplicar_pauta_generada", false}, Caso{"generar_pauta_desde_plantilla", true}}) {
    SCOPED_TRACE(caso.via);
    c.ok("aplicar_pauta_generada", {{"items", json::array()}});
    c.ok("crear_item_pauta", cancion("08:00:00", 5));
    c.ok("crear_item_pauta", cancion("08:03:00", 6));
    json lista = fila_pagina("08:10:00", "Lista", "lista");
    lista["listaCancionIds"] = {4, 9};
    c.ok("crear_item_pauta", lista);
    c.ok("crear_item_pauta", cancion("08:20:00", 8));
    json antes = c.ok("obtener_pauta");
    std::string listas_antes = estacion.volcado("pauta_lista_items");

    json sonando = enviada(antes[0], "Otro título", "corte");
    json otra_cancion = enviada(antes[1], "Canción 6", "esperar_fin");
    otra_cancion["cancion_id"] = 7;
    otra_cancion["ruta"] = "/m/7.mp3";
    json lista_recategorizada = enviada(antes[2], "Lista", "esperar_fin");
    lista_recategorizada["categoria"] = "Programa";
    json otra_hora = enviada(antes[3], "Canción 8", "esperar_fin");
    otra_hora["hora"] = "08:21:00";
    std::vector<json> filas = {sonando, sonando, otra_cancion, lista_recategorizada, otra_hora};

    json p;
    if (caso.por_plantilla) {
      for (const auto& f : c.ok("obtener_plantilla")) c.ok("eliminar_item_plantilla", {{"id", f["id"]}});
      for (const auto& f : filas) c.ok("crear_item_plantilla", plantilla(f));
      p = c.ok(caso.via);
    } else {
      p = c.ok(caso.via, {{"items", filas}});
    }
    ASSERT_EQ(p.size(), 5u) << p.dump();
    EXPECT_EQ(p[0]["id"], antes[0]["id"]) << "the row that sounds keeps its id";
    EXPECT_EQ(p[0]["titulo"], "Otro título");
    EXPECT_EQ(p[0]["modo_transicion"], "corte");
    EXPECT_GT(p[1]["id"], antes[3]["id"]) << "a second copy of it is a new row";
    EXPECT_GT(p[2]["id"], antes[3]["id"]) << "another song at that time is a new row";
    EXPECT_EQ(p[2]["cancion_id"], 7);
    EXPECT_EQ(p[3]["id"], antes[2]["id"]);
    EXPECT_EQ(p[3]["categoria"], "Programa");
    EXPECT_EQ(p[3]["lista_cancion_ids"], json({4, 9}));
    EXPECT_EQ(estacion.volcado("pauta_lista_items"), listas_antes) << "the list songs stay, not rewritten";
    EXPECT_GT(p[4]["id"], antes[3]["id"]) << "the same song at another time is a new row";
    EXPECT_EQ(p[4]["hora"], "08:21:00");
  }
}

// The order replaced while a song plays, with that song moved by an edit before it (a longer or
// an added item, of any length), or the order built afresh: the row of that song nearest the
// playing row's time, within the hour, is the playing row, on each path that replaces the whole
// order, whichever player says it plays it. Other rows of the same song, farther away or while
// nothing plays, are new rows.
TEST_F(PautaAlAire, TheSongOnAirMovedWithinTheHourKeepsItsRowOnEveryReplacement) {
  auto cancion = [](const std::string& hora, int64_t id, double duracion = 180) {
    json f = fila_pagina(hora, "Canción " + std::to_string(id), "cancion");
    f["ruta"] = "/m/" + std::to_string(id) + ".mp3";
    f["cancionId"] = id;
    f["duracion"] = duracion;
    return f;
  };
  // A row as the replacing commands receive it, with a fresh id.
  auto enviada = [](const std::string& hora, int64_t cancion_id, double duracion = 180) {
    json f = item_generado(-1, hora, "Canción " + std::to_string(cancion_id));
    f["ruta"] = "/m/" + std::to_string(cancion_id) + ".mp3";
    f["cancion_id"] = cancion_id;
    f["duracion"] = duracion;
    return f;
  };
  auto sin_cancion = [](json f) {
    f["cancion_id"] = nullptr;
    return f;
  };
  struct Caso {
    const char* nombre;
    std::vector<json> enviadas;
    std::optional<size_t> sigue;  // which sent row is the playing row, in the answer's order
  };
  const std::vector<Caso> casos = {
      {"7 s later after a longer item", {enviada("08:00:00", 4), enviada("08:03:07", 5), enviada("08:06:07", 6)}, 1},
      {"20 s later after an item added before it",
       {enviada("08:00:00", 4), enviada("08:03:00", 9, 20), enviada("08:03:20", 5), enviada("08:06:20", 6)},
       2},
      {"earlier after a row taken out", {enviada("08:00:00", 4), enviada("08:01:30", 5), enviada("08:04:30", 6)}, 1},
      {"the nearest of two copies", {enviada("08:00:40", 5), enviada("08:03:10", 5), enviada("08:06:10", 6)}, 1},
      {"4 min later after a 4-min item added before it",
       {enviada("08:00:00", 4), enviada("08:03:00", 9, 240), enviada("08:07:00", 5), enviada("08:10:00", 6)},
       2},
      {"beyond its own length, within the hour", {enviada("08:00:00", 4), enviada("08:06:01", 5)}, 1},
      {"an hour later", {enviada("08:00:00", 4), enviada("09:03:00", 5)}, 1},
      {"a copy beyond the hour is another row", {enviada("07:02:59", 5), enviada("09:03:01", 5)}, std::nullopt},
      {"another song at its time is another row", {enviada("08:00:00", 4), enviada("08:03:00", 7)}, std::nullopt},
  };
  c.ok("renovar_control", {{"paginaId", "A"}});
  for (bool por_ruta : {false, true}) {
    for (const auto& caso : casos) {
      // Song rows without a library song are the same song by their file.
      std::vector<json> enviadas = caso.enviadas;
      if (por_ruta)
        for (auto& f : enviadas) f = sin_cancion(f);
      // 0: the engine plays it; 1: the manual player plays it from today's order; 2: the engine,
      // and the template is copied; 3: nothing plays.
      for (int via = 0; via < 4; ++via) {
        SCOPED_TRACE(std::string(caso.nombre) + (por_ruta ? " (by file)" : "") + " via " + std::to_string(via));
        c.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "manual"}}}});
        c.ok("aplicar_pauta_generada", {{"items", json::array()}});
        for (json f : {cancion("08:00:00", 4), cancion("08:03:00", 5), cancion("08:06:00", 6)}) {
          if (por_ruta) f.erase("cancionId");
          c.ok("crear_item_pauta", f);
        }
        json antes = c.ok("obtener_pauta");
        const int64_t id = antes[1]["id"];
        json estado = via == 1   ? json{{"modo", "manual"},
                                      {"filaActual", nullptr},
                                      {"manual", {{"estado", "Reproduciendo"}, {"colaFilaId", id}}}}
                      : via == 3 ? json{{"modo", "manual"}, {"filaActual", nullptr}}
                                 : json{{"modo", "automatico"}, {"filaActual", id}};
        c.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", estado}});
        json p;
        if (via == 2) {
          for (const auto& f : c.ok("obtener_plantilla")) c.ok("eliminar_item_plantilla", {{"id", f["id"]}});
          for (const auto& f : enviadas) {
            json t = fila_pagina(f["hora"].get<std::string>(), f["titulo"].get<std::string>(), "cancion");
            t["ruta"] = f["ruta"];
            if (!f["cancion_id"].is_null()) t["cancionId"] = f["cancion_id"];
            t["duracion"] = f["duracion"];
            c.ok("crear_item_plantilla", t);
          }
          p = c.ok("generar_pauta_desde_plantilla");
        } else {
          p = c.ok("aplicar_pauta_generada", {{"items", enviadas}});
        }
        ASSERT_EQ(p.size(), enviadas.size()) << p.dump();
        for (size_t i = 0; i < p.size(); ++i) {
          EXPECT_EQ(p[i]["hora"], enviadas[i]["hora"]) << i;
          bool es_ella = caso.sigue == i && via != 3;
          EXPECT_EQ(p[i]["id"] == id, es_ella) << "row " << i << ": " << p.dump();
        }
      }
    }
  }
}

// Every kind of row that puts audio on air is the same airing when an edit before it moved it
// within the hour: a list of fixed songs (its songs stay, so the page goes on at the song it
// plays), a folder list, a jingle or voice row known only by its file. A block without audio is
// never taken for another row.
TEST_F(PautaAlAire, EveryRowWithAudioOnAirMovedWithinTheHourKeepsItsRow) {
  struct Clase {
    const char* nombre;
    json fila;  // as the page creates it, at 08:03:00
  };
  json lista = fila_pagina("08:03:00", "Lista de 10", "lista");
  lista["listaCancionIds"] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  json carpeta = fila_pagina("08:03:00", "Boleros", "lista");
  carpeta["listaCarpeta"] = "/musica/boleros";
  json cuna = fila_pagina("08:03:00", "Cuña", "cancion");
  cuna["ruta"] = "/cunas/banco.mp3";
  cuna["duracion"] = 30;
  cuna["categoria"] = "Comercial";
  const Clase clases[] = {{"fixed list", lista},
                          {"folder list", carpeta},
                          {"timed item", cuna},
                          {"block", fila_pagina("08:03:00", "Bloque", "manual")}};
  c.ok("renovar_control", {{"paginaId", "A"}});
  for (const auto& clase : clases) {
    for (int delta : {7, -300, 40 * 60, 60 * 60, 60 * 60 + 1, -(60 * 60 + 1)}) {
      SCOPED_TRACE(std::string(clase.nombre) + " moved " + std::to_string(delta) + " s");
      c.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "manual"}}}});
      c.ok("aplicar_pauta_generada", {{"items", json::array()}});
      c.ok("crear_item_pauta", fila_pagina("08:00:00", "Antes"));
      c.ok("crear_item_pauta", clase.fila);
      json antes = c.ok("obtener_pauta");
      const int64_t id = antes[1]["id"];
      std::string listas_antes = estacion.volcado("pauta_lista_items");
      c.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "automatico"}, {"filaActual", id}}}});

      json movida = antes[1];
      movida["id"] = -2;
      movida["hora"] = segundos_a_hora(texto_a_segundos("08:03:00") + delta);
      movida["titulo"] = "Movida";
      json p = c.ok("aplicar_pauta_generada", {{"items", {item_generado(-1, "07:00:00", "Nueva"), movida}}});
      ASSERT_EQ(p.size(), 2u) << p.dump();
      const json& ella = p[0]["titulo"] == "Movida" ? p[0] : p[1];
      const bool misma = std::string(clase.nombre) != "block" && std::abs(delta) <= 3600;
      EXPECT_EQ(ella["id"] == id, misma) << p.dump();
      EXPECT_EQ(ella["hora"], movida["hora"]);
      if (misma) {
        EXPECT_EQ(ella["lista_cancion_ids"], antes[1]["lista_cancion_ids"]);
        EXPECT_EQ(estacion.volcado("pauta_lista_items"), listas_antes) << "its list songs stay as they were";
      }
    }
  }
}

// A batch that takes the row on air out and adds its song again (the assistant's undo puts a
// snapshot back that way) moves the row on air instead: it keeps its id at the song's new time.
TEST_F(PautaAlAire, ABatchThatTakesTheSongOnAirOutAndAddsItBackKeepsItsRow) {
  json f = fila_pagina("08:03:00", "Canción 5", "cancion");
  f["ruta"] = "/m/5.mp3";
  f["cancionId"] = 5;
  f["duracion"] = 180;
  c.ok("crear_item_pauta", fila_pagina("08:00:00", "Antes"));
  c.ok("crear_item_pauta", f);
  const int64_t id = c.ok("obtener_pauta")[1]["id"];
  auto nuevo = [](const std::string& hora, int64_t cancion) {
    return json{{"hora", hora},
                {"titulo", "Vuelve"},
                {"artista", "A"},
                {"categoria", "Música"},
                {"ruta", "/m/" + std::to_string(cancion) + ".mp3"},
                {"cancion_id", cancion},
                {"duracion", 180}};
  };
  c.ok("renovar_control", {{"paginaId", "A"}});
  c.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "automatico"}, {"filaActual", id}}}});
  json p =
      c.ok("aplicar_cambios_pauta", {{"eliminar", {id}},
                                     {"horas", json::array()},
                                     {"nuevos", {nuevo("08:04:00", 7), nuevo("08:10:00", 5), nuevo("09:30:00", 5)}}});
  ASSERT_EQ(p.size(), 4u) << p.dump();
  EXPECT_EQ(p[2]["id"], id) << p.dump();
  EXPECT_EQ(p[2]["hora"], "08:10:00");
  EXPECT_EQ(p[2]["titulo"], "Vuelve");
  EXPECT_NE(p[3]["id"], id);

  // Taken out with nothing of it coming back, it goes.
  c.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "automatico"}, {"filaActual", p[3]["id"]}}}});
  json q =
      c.ok("aplicar_cambios_pauta", {{"eliminar", {p[3]["id"]}}, {"horas", json::array()}, {"nuevos", json::array()}});
  EXPECT_EQ(q.size(), 3u) << q.dump();
}

// The audio of a row sent or read back, as one key.
std::string audio_de(const json& f) {
  auto hay = [&](const char* clave) { return f.contains(clave) && !f[clave].is_null(); };
  if (f["tipo"] == "lista")
    return hay("lista_carpeta") ? "d" + f["lista_carpeta"].get<std::string>() : "l" + f["lista_cancion_ids"].dump();
  return hay("cancion_id") ? "c" + f["cancion_id"].dump() : "r" + f.value("ruta", std::string());
}

// Which of `nuevas` (seconds of the copies of one audio in the new order, ascending) the copy `r`
// of `viejas` becomes, by trying every pairing that keeps their order with each pair within the
// hour: the most pairs, then the least moved; of the best, its earliest partner.
std::optional<size_t> pareja_por_fuerza(const std::vector<int64_t>& viejas, size_t r,
                                        const std::vector<int64_t>& nuevas) {
  int64_t mas = -1, menos = 0;
  std::optional<size_t> suya;
  std::vector<std::optional<size_t>> par(viejas.size());
  std::function<void(size_t, size_t, int64_t, int64_t)> probar = [&](size_t i, size_t desde, int64_t pares,
                                                                     int64_t costo) {
    if (i == viejas.size()) {
      if (pares > mas || (pares == mas && costo < menos) ||
          (pares == mas && costo == menos && par[r] && (!suya || *par[r] < *suya))) {
        if (pares > mas || costo < menos) suya.reset();
        mas = pares;
        menos = costo;
        if (par[r] && (!suya || *par[r] < *suya)) suya = par[r];
      }
      return;
    }
    par[i].reset();
    probar(i + 1, desde, pares, costo);
    for (size_t j = desde; j < nuevas.size(); ++j) {
      const int64_t d = std::llabs(nuevas[j] - viejas[i]);
      if (d > 3600) continue;
      par[i] = j;
      probar(i + 1, j + 1, pares + 1, costo + d);
    }
    par[i].reset();
  };
  probar(0, 0, 0, 0);
  return suya;
}

// Random replacements of an order of songs, lists and timed rows while one of them plays: moved by
// any amount either way, rows added or taken out before it, every row sent back new (the 24/7 load,
// an AI day, the day put on air again) or the template copied. A song and a timed item come back
// within the hour, so copies of one audio meet. The row on air keeps its id exactly on the copy of
// its audio that the in-order pairing gives it (tried here by force), with its list songs; no other
// row takes its id, and every other row is there once.
TEST_F(PautaAlAire, RandomReplacementsKeepTheRowOnAirExactlyWhenItsAudioIsWithinTheHour) {
  std::mt19937 azar(20261216);
  auto entre = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(azar); };
  c.ok("renovar_control", {{"paginaId", "A"}});
  int contenido = 0;
  // Rows of fresh audio, but now and then a song or a timed item of the order comes back.
  std::vector<json> hechas;
  auto nueva = [&](const std::string& hora) {
    ++contenido;
    std::vector<const json*> repetibles;
    for (const auto& h : hechas)
      if (h["tipo"] == "cancion") repetibles.push_back(&h);
    if (!repetibles.empty() && entre(0, 3) == 0) {
      json f = item_generado(-1, hora, "Fila " + std::to_string(contenido));
      const json& otra = *repetibles[size_t(entre(0, int(repetibles.size()) - 1))];
      for (const char* clave : {"ruta", "cancion_id", "duracion"}) f[clave] = otra.value(clave, json());
      hechas.push_back(f);
      return f;
    }
    json f = item_generado(-1, hora, "Fila " + std::to_string(contenido));
    switch (entre(0, 3)) {
      case 0:
        f["ruta"] = "/m/" + std::to_string(contenido) + ".mp3";
        f["cancion_id"] = contenido;
        f["duracion"] = entre(20, 400);
        break;
      case 1:
        f["tipo"] = "lista";
        f["lista_cancion_ids"] = {contenido * 10, contenido * 10 + 1, contenido * 10 + 2};
        break;
      case 2:
        f["tipo"] = "lista";
        f["lista_carpeta"] = "/carpetas/" + std::to_string(contenido);
        break;
      default:
        f["ruta"] = "/cunas/" + std::to_string(contenido) + ".mp3";
        f["duracion"] = entre(5, 60);
        break;
    }
    hechas.push_back(f);
    return f;
  };
  for (int vuelta = 0; vuelta < 150; ++vuelta) {
    SCOPED_TRACE("vuelta " + std::to_string(vuelta));
    c.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "manual"}}}});
    std::vector<json> filas;
    hechas.clear();
    int t = texto_a_segundos("06:00:00") + entre(0, 3600);
    for (int i = 0, n = entre(3, 12); i < n; ++i, t += entre(30, 900)) filas.push_back(nueva(segundos_a_hora(t)));
    json antes = c.ok("aplicar_pauta_generada", {{"items", filas}});
    const size_t k = size_t(entre(0, int(antes.size()) - 1));
    const json al_aire = antes[k];
    const int64_t id = al_aire["id"];
    c.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "automatico"}, {"filaActual", id}}}});

    // The new order: the rows read back, each with a fresh id.
    std::vector<json> enviadas;
    for (json f : antes) {
      f["id"] = -1;
      enviadas.push_back(f);
    }
    const int desde = entre(0, int(k));
    const int delta = entre(0, 2) == 0 ? entre(-90, 90) : entre(-5400, 5400);
    size_t ella = k;
    for (size_t i = size_t(desde); i < enviadas.size(); ++i) {
      int h = std::clamp(int(texto_a_segundos(enviadas[i]["hora"].get<std::string>())) + delta, 0, 86399);
      enviadas[i]["hora"] = segundos_a_hora(h);
    }
    if (entre(0, 1) == 0) {  // a row added before it
      enviadas.insert(enviadas.begin() + desde, nueva(enviadas[size_t(desde)]["hora"].get<std::string>()));
      ++ella;
    }
    if (ella > 0 && entre(0, 2) == 0) {  // a row taken out before it
      enviadas.erase(enviadas.begin() + entre(0, int(ella) - 1));
      --ella;
    }
    // The copy the row on air becomes, by force over its audio's copies in both orders.
    std::vector<int64_t> viejas, nuevas;
    std::vector<std::string> titulos_nuevas;
    size_t r = 0;
    std::vector<std::pair<int64_t, std::string>> copias_nuevas;
    for (const auto& f : antes)
      if (audio_de(f) == audio_de(al_aire)) {
        if (f["id"] == id) r = viejas.size();
        viejas.push_back(texto_a_segundos(f["hora"].get<std::string>()));
      }
    for (const auto& f : enviadas)
      if (audio_de(f) == audio_de(al_aire))
        copias_nuevas.emplace_back(texto_a_segundos(f["hora"].get<std::string>()), f["titulo"].get<std::string>());
    std::stable_sort(copias_nuevas.begin(), copias_nuevas.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [s, t] : copias_nuevas) {
      nuevas.push_back(s);
      titulos_nuevas.push_back(t);
    }
    const auto suya = pareja_por_fuerza(viejas, r, nuevas);
    const bool plantilla = entre(0, 3) == 0;
    json p;
    if (plantilla) {
      for (const auto& f : c.ok("obtener_plantilla")) c.ok("eliminar_item_plantilla", {{"id", f["id"]}});
      for (const auto& f : enviadas) {
        json a =
            fila_pagina(f["hora"].get<std::string>(), f["titulo"].get<std::string>(), f["tipo"].get<std::string>());
        auto hay = [&](const char* clave) { return f.contains(clave) && !f[clave].is_null(); };
        for (const char* clave : {"ruta", "duracion"})
          if (hay(clave)) a[clave] = f[clave];
        if (hay("cancion_id")) a["cancionId"] = f["cancion_id"];
        if (hay("lista_carpeta")) a["listaCarpeta"] = f["lista_carpeta"];
        if (!f["lista_cancion_ids"].empty()) a["listaCancionIds"] = f["lista_cancion_ids"];
        c.ok("crear_item_plantilla", a);
      }
      p = c.ok("generar_pauta_desde_plantilla");
    } else {
      p = c.ok("aplicar_pauta_generada", {{"items", enviadas}});
    }
    ASSERT_EQ(p.size(), enviadas.size()) << p.dump();
    int con_su_id = 0;
    for (const auto& f : p) {
      if (f["id"] != id) continue;
      ++con_su_id;
      if (suya) {
        EXPECT_EQ(f["titulo"], titulos_nuevas[*suya]) << "its id went to another row";
      }
      EXPECT_EQ(f["lista_cancion_ids"], al_aire["lista_cancion_ids"]);
    }
    EXPECT_EQ(con_su_id, suya ? 1 : 0) << "plantilla " << plantilla << ", " << viejas.size() << " copies before, "
                                       << nuevas.size() << " after";
    std::multiset<std::string> titulos_p, titulos_e;
    for (const auto& f : p) titulos_p.insert(f["titulo"].get<std::string>());
    for (const auto& f : enviadas) titulos_e.insert(f["titulo"].get<std::string>());
    EXPECT_EQ(titulos_p, titulos_e);
  }
}

TEST_F(PautaAlAire, ARowWithoutItsIdOrWithANullListRejectsTheCall) {
  c.ok("crear_item_pauta", fila_pagina("05:00", "Queda"));
  std::string antes = foto_pauta();
  json sin_id = item_generado(1, "06:00", "X");
  sin_id.erase("id");
  json lista_nula = item_generado(1, "06:00", "Y");
  lista_nula["lista_cancion_ids"] = nullptr;
  for (const json& malo : {sin_id, lista_nula}) {
    std::string e = c.error("aplicar_pauta_generada", {{"items", {item_generado(2, "06:00", "Buena"), malo}}});
    EXPECT_EQ(e.rfind("invalid args `items`", 0), 0u) << e;
  }
  // The positional form of a record is accepted.
  json p = c.ok("aplicar_pauta_generada",
                {{"items", {json{1, "06:00", "Pos", "A", "Música", "manual", nullptr, nullptr, nullptr, nullptr,
                                 json::array(), "corte"}}}});
  EXPECT_EQ(p[0]["modo_transicion"], "corte");
  EXPECT_NE(foto_pauta(), antes);
}

// A write that fails in its middle answers the database's text and leaves the running order, its
// list songs and the playlists exactly as they were.
TEST_F(PautaAlAire, AFailureInTheMiddleLeavesThePreviousStateWhole) {
  const std::string kTexto = "falla provocada";
  json con_lista = fila_pagina("06:00", "Al aire", "lista");
  con_lista["listaCancionIds"] = {1, 2};
  c.ok("crear_item_pauta", con_lista);
  c.ok("crear_item_pauta", fila_pagina("07:00", "Otra"));
  c.ok("crear_item_plantilla", fila_pagina("05:00", "Plantilla buena"));
  c.ok("crear_item_plantilla", fila_pagina("05:30", "ROTA"));
  estacion.fallar_con_titulo("pauta", "ROTA", kTexto);
  estacion.fallar_si("pauta_lista_items", "INSERT", "NEW.cancion_id = 666", kTexto);

  json lista_rota = fila_pagina("08:00", "Lista rota", "lista");
  lista_rota["listaCancionIds"] = {3, 666};
  json actualizar_roto = lista_rota;
  actualizar_roto["id"] = 1;
  json nuevo_roto = {{"hora", "09:00"}, {"titulo", "ROTA"}, {"artista", "A"}, {"categoria", "M"},
                     {"ruta", "/r.mp3"},  {"cancion_id", 1},  {"duracion", 1}};
  json lote_roto = {{"eliminar", {1}},
                    {"horas", {{{"id", 2}, {"hora", "01:00"}}}},
                    {"nuevos", {nuevo_roto}},
                    {"transiciones", {{{"id", 2}, {"hora", "corte"}}}}};
  json dia_roto = {{"items", {item_generado(1, "01:00", "Buena"), item_generado(2, "02:00", "ROTA")}}};
  json log_roto = {{"items", {c.ok("obtener_pauta")[0], item_generado(-1, "09:00:00", "ROTA")}}};

  struct Caso {
    const char* nombre;
    json args;
  };
  const Caso casos[] = {
      {"crear_item_pauta", lista_rota},
      {"actualizar_item_pauta", actualizar_roto},
      {"aplicar_cambios_pauta", lote_roto},
      {"generar_pauta_desde_plantilla", json::object()},
      {"aplicar_pauta_generada", dia_roto},
      {"aplicar_pauta_generada", log_roto},
  };
  std::string antes = foto_pauta();
  for (const auto& caso : casos) {
    EXPECT_EQ(c.error(caso.nombre, caso.args), kTexto) << caso.nombre;
    EXPECT_EQ(foto_pauta(), antes) << caso.nombre;
  }
}

}  // namespace
}  // namespace orquil::prueba

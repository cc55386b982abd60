// Hour clocks through their commands, on a real database file.
#include "apoyo_horas.hpp"
#include "scheduling/clocks.hpp"

namespace orquil::prueba {
namespace {

// Saves, reads and deletes hour clocks through their commands, then checks both the answered list
// and the stored rows. elemento and clock_nuevo build valid records, and con replaces the members
// a test wants to change. Contexts start with no clocks, so tests rely on the first one created
// getting id 1. Where the answer does not show enough, or a row or trigger must be planted,
// base_de opens a direct connection to the same database. The last test skips the commands and
// calls leer_clocks on rows written by hand.
json elemento(const std::string& tipo, json extra = json::object()) { return con(json{{"tipo", tipo}}, extra); }

// A null id asks for a new clock; to update one, the tests replace it or send back a record that
// was listed. The defaults are accepted as they are, so a refusal comes from what the test
// changed.
json clock_nuevo(const std::string& nombre, json elementos = json::array()) {
  return json{{"id", nullptr}, {"nombre", nombre}, {"color", "#3d8bff"}, {"objetivo_min", 60},
              {"relleno_categoria_id", nullptr}, {"elementos", std::move(elementos)}};
}

TEST(Clocks, GuardarComprueba_RecortaYAcota) {
  // Each case gives its description, the changes to a valid clock, the expected error and the
  // members expected back. The target is clamped to 5..240, so 0 becomes 5 and 300 becomes 240; an
  // element's duration is clamped to 0..14400. In the first case the target and the element type
  // are wrong as well, yet the blank name is what gets reported. Categories, songs and cuts are
  // stored without checking that they exist, as with filler 987.
  const CasoGuardado casos[] = {
      {"el nombre en blanco gana a todo lo demás",
       {{"nombre", " \t\u00a0 "}, {"objetivo_min", -3}, {"elementos", json::array({elemento("nada")})}},
       "Escribe el nombre del Clock", {}},
      {"nombre recortado", {{"nombre", "  Mañana  "}}, "", {{"nombre", "Mañana"}}},
      {"objetivo 0 sube a 5", {{"objetivo_min", 0}}, "", {{"objetivo_min", 5}}},
      {"objetivo negativo sube a 5", {{"objetivo_min", -10}}, "", {{"objetivo_min", 5}}},
      {"objetivo 300 baja a 240", {{"objetivo_min", 300}}, "", {{"objetivo_min", 240}}},
      {"objetivo 60 se queda", {{"objetivo_min", 60}}, "", {{"objetivo_min", 60}}},
      {"color y relleno tal cual", {{"color", "rgb(1, 2, 3)"}, {"relleno_categoria_id", 987}}, "",
       {{"color", "rgb(1, 2, 3)"}, {"relleno_categoria_id", 987}}},
      {"duración negativa a 0 y excesiva a 14400, título recortado",
       {{"elementos", json::array({elemento("manual", {{"titulo", "  Saludo "}, {"duracion_seg", -5}}),
                                   elemento("manual", {{"duracion_seg", 20000}})})}},
       "",
       {{"elementos", json::array({{{"tipo", "manual"}, {"categoria_id", nullptr}, {"cancion_id", nullptr},
                                    {"titulo", "Saludo"}, {"duracion_seg", 0}, {"corte_id", nullptr}},
                                   {{"tipo", "manual"}, {"categoria_id", nullptr}, {"cancion_id", nullptr},
                                    {"titulo", ""}, {"duracion_seg", 14400}, {"corte_id", nullptr}}})}}},
      {"los campos que el tipo no usa se guardan igual",
       {{"elementos", json::array({elemento("corte", {{"categoria_id", 3}, {"cancion_id", 4}, {"titulo", "x"},
                                                      {"duracion_seg", 9}, {"corte_id", 5}})})}},
       "",
       {{"elementos", json::array({{{"tipo", "corte"}, {"categoria_id", 3}, {"cancion_id", 4}, {"titulo", "x"},
                                    {"duracion_seg", 9}, {"corte_id", 5}}})}}},
      {"tipos mal escritos se descartan",
       {{"elementos", json::array({elemento("Manual"), elemento(""), elemento("categoria "), elemento("CORTE"),
                                   elemento("cancion", {{"cancion_id", 8}})})}},
       "",
       {{"elementos", json::array({{{"tipo", "cancion"}, {"categoria_id", nullptr}, {"cancion_id", 8},
                                    {"titulo", ""}, {"duracion_seg", 0}, {"corte_id", nullptr}}})}}},
  };
  // Each case runs on its own data folder, so an accepted save lists exactly one clock. Both
  // tables are named so that a refusal is also checked for leftover elements.
  for (const auto& c : casos)
    probar_guardado(c, clock_nuevo("Reloj"), "guardar_clock", "clock", "obtener_clocks", {"clocks", "clock_elementos"});
}

TEST(Clocks, ElOrdenGuardadoEsLaPosicionEnviadaConHuecos) {
  ContextoPrueba p;
  // The middle type carries an accent, so it is not a known type and is dropped.
  json lista = p.ok("guardar_clock", {{"clock", clock_nuevo("R", json::array({elemento("manual", {{"duracion_seg", 30}}),
                                                                                elemento("canción"),
                                                                                elemento("cancion", {{"cancion_id", 4}})}))}});
  auto bd = base_de(p);
  // The answer does not carry orden, so the positions have to be read from the table.
  auto s = bd.preparar("SELECT orden, tipo FROM clock_elementos ORDER BY orden");
  std::vector<std::pair<int64_t, std::string>> filas;
  while (s.paso()) filas.emplace_back(s.entero(0), s.texto(1));
  // Positions are given before the dropped element is removed: the third one sent keeps 2 and is
  // not moved up to 1.
  EXPECT_EQ(filas, (std::vector<std::pair<int64_t, std::string>>{{0, "manual"}, {2, "cancion"}}));
  ASSERT_EQ(lista[0]["elementos"].size(), 2u);
  EXPECT_EQ(lista[0]["elementos"][0]["tipo"], "manual");
  EXPECT_EQ(lista[0]["elementos"][1]["tipo"], "cancion");
}

TEST(Clocks, RespuestaConClavesEnOrdenYListaPorNombreSinMayusculas) {
  ContextoPrueba p;
  p.ok("guardar_clock", {{"clock", clock_nuevo("Beta")}});
  p.ok("guardar_clock", {{"clock", clock_nuevo("gamma")}});
  json lista = p.ok("guardar_clock", {{"clock", clock_nuevo("alfa", json::array({elemento("categoria", {{"categoria_id", 2}})}))}});
  std::vector<std::string> nombres;
  for (auto& c : lista) nombres.push_back(c["nombre"]);
  // Names sort without regard to capitals; in byte order "Beta" would come before "alfa".
  EXPECT_EQ(nombres, (std::vector<std::string>{"alfa", "Beta", "gamma"}));
  // The text fixes the order of the keys and the explicit nulls. The clock was created third, so
  // it has id 3 though it is listed first.
  EXPECT_EQ(a_texto(lista[0]),
            R"({"id":3,"nombre":"alfa","color":"#3d8bff","objetivo_min":60,"relleno_categoria_id":null,)"
            R"("elementos":[{"tipo":"categoria","categoria_id":2,"cancion_id":null,"titulo":"","duracion_seg":0,"corte_id":null}]})");
}

TEST(Clocks, GuardarDeNuevoReemplazaLosElementos) {
  ContextoPrueba p;
  json lista = p.ok("guardar_clock", {{"clock", clock_nuevo("R", json::array({elemento("manual"), elemento("corte"),
                                                                                elemento("categoria")}))}});
  // The listed record carries its id, so sending it back updates that clock instead of creating
  // another.
  json clock = lista[0];
  clock["nombre"] = "R2";
  clock["elementos"] = json::array({elemento("corte", {{"corte_id", 7}})});
  lista = p.ok("guardar_clock", {{"clock", clock}});
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["nombre"], "R2");
  ASSERT_EQ(lista[0]["elementos"].size(), 1u);
  EXPECT_EQ(lista[0]["elementos"][0]["corte_id"], 7);
  auto bd = base_de(p);
  // Three old elements and one new one would make four if the save added to them instead of
  // replacing them.
  EXPECT_EQ(contar(bd, "SELECT COUNT(*) FROM clock_elementos"), 1);
}

TEST(Clocks, GuardarConUnIdQueYaNoExisteNoDejaElementosHuerfanos) {
  ContextoPrueba p;
  json fantasma = con(clock_nuevo("Fantasma", json::array({elemento("manual", {{"duracion_seg", 60}})})), {{"id", 1}});
  // The save matches no row and answers the list as it stands, empty, instead of an error.
  EXPECT_EQ(p.ok("guardar_clock", {{"clock", fantasma}}), json::array());
  {
    // The inner scope closes this connection before the next command runs.
    auto bd = base_de(p);
    EXPECT_EQ(contar(bd, "SELECT COUNT(*) FROM clock_elementos"), 0);
  }
  // The next clock created takes id 1: it must start empty.
  json lista = p.ok("guardar_clock", {{"clock", clock_nuevo("Nuevo")}});
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["id"], 1);
  // An element stored earlier for the unknown id 1 would now show up inside this clock.
  EXPECT_EQ(lista[0]["elementos"], json::array());
}

TEST(Clocks, EliminarBorraSusCeldasYDejaElClockDelPrograma) {
  ContextoPrueba p;
  p.ok("guardar_clock", {{"clock", clock_nuevo("Uno", json::array({elemento("manual")}))}});
  p.ok("guardar_clock", {{"clock", clock_nuevo("Dos", json::array({elemento("manual")}))}});
  // One weekly cell for each clock, so that the deletion can be seen to remove only those of clock
  // 1.
  p.ok("guardar_rejilla_semana", {{"celdas", {{{"dia", 1}, {"hora", 8}, {"clock_id", 1}}, {{"dia", 1}, {"hora", 9}, {"clock_id", 2}}}}});
  p.ok("guardar_rejilla_fecha", {{"celdas", {{{"fecha", "2030-01-05"}, {"hora", 8}, {"clock_id", 1}}}}});
  p.ok("guardar_programa", {{"programa", {{"nombre", "Show"}, {"color", "#fff"}, {"dias", {1}}, {"desde_hora", 8},
                                          {"hasta_hora", 10}, {"clock_id", 1}, {"activo", true}}}});
  json lista = p.ok("eliminar_clock", {{"id", 1}});
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["nombre"], "Dos");
  // Clock 2 keeps its cell, while the dated cell of clock 1 is gone along with its weekly one.
  EXPECT_EQ(p.ok("obtener_rejilla"),
            json({{"semana", {{{"dia", 1}, {"hora", 9}, {"clock_id", 2}}}}, {"fechas", json::array()}}));
  // The programme still names clock 1, which no longer exists. Code that reads programmes cannot
  // assume that clock_id leads to a clock.
  EXPECT_EQ(p.ok("obtener_programas")[0]["clock_id"], 1);
  auto bd = base_de(p);
  EXPECT_EQ(contar(bd, "SELECT COUNT(*) FROM clock_elementos WHERE clock_id = 1"), 0);
  // An id that names nothing changes nothing.
  EXPECT_EQ(p.ok("eliminar_clock", {{"id", 42}}), lista);
}

TEST(Clocks, ArgumentosMalFormadosSeRechazanAntesDeEscribir) {
  ContextoPrueba p;
  // Each record breaks one thing: a required member left out, a fraction where an integer is
  // needed, an element without its type, and a number sent as text, which is not converted.
  esperar_rechazos(p, "guardar_clock", "clock", {
      json{{"nombre", "R"}, {"color", "#000"}, {"elementos", json::array()}},                     // sin objetivo
      con(clock_nuevo("R"), {{"objetivo_min", 7.5}}),                                              // no entero
      con(clock_nuevo("R"), {{"elementos", json::array({json{{"titulo", "sin tipo"}}})}}),        // sin tipo
      con(clock_nuevo("R"), {{"elementos", json::array({elemento("manual", {{"duracion_seg", "9"}})})}}),
  });
  auto bd = base_de(p);
  // The refusals happen while the arguments are decoded, so not even the clock's own row may
  // exist.
  EXPECT_EQ(contar(bd, "SELECT COUNT(*) FROM clocks"), 0);
  // The positional form of the record, with unknown keys in elements ignored.
  json lista = p.ok("guardar_clock", {{"clock", json::array({nullptr, "Pos", "#111", 30, nullptr,
                                                             json::array({{{"tipo", "manual"}, {"otra", 1}}})})}});
  // The array gives the members in the record's order: id, name, color, target, filler and
  // elements.
  EXPECT_EQ(lista[0]["nombre"], "Pos");
  EXPECT_EQ(lista[0]["elementos"].size(), 1u);
}

TEST(Clocks, UnFalloAMitadDeshaceTodoYRespondeElTextoDeLaBase) {
  ContextoPrueba p;
  // Saved before the triggers exist, because its second element would set one off.
  p.ok("guardar_clock", {{"clock", clock_nuevo("Viejo", json::array({elemento("manual"), elemento("corte")}))}});
  p.ok("guardar_rejilla_semana", {{"celdas", {{{"dia", 0}, {"hora", 0}, {"clock_id", 1}}}}});
  {
    // The triggers are stored in the database file, so they also act on the connection the
    // commands use after this one is closed.
    auto bd = base_de(p);
    // The first trigger fires only for position 1, so the clock's row and its first element are
    // already written when the save fails. That is what makes these checks a test of the rollback.
    bd.lote(
        "CREATE TRIGGER falla_elemento BEFORE INSERT ON clock_elementos WHEN NEW.orden = 1 "
        "BEGIN SELECT RAISE(ABORT, 'disco lleno de prueba'); END;"
        "CREATE TRIGGER falla_borrado BEFORE DELETE ON clocks BEGIN SELECT RAISE(ABORT, 'borrado impedido'); END;");
  }
  // Taken after the triggers are in place and before the three failing commands, so one comparison
  // at the end covers them all.
  json antes = p.ok("obtener_clocks");
  // A new clock whose second element fails: not even its row remains.
  EXPECT_EQ(p.error("guardar_clock", {{"clock", clock_nuevo("Nuevo", json::array({elemento("manual"), elemento("corte")}))}}),
            "disco lleno de prueba");
  // An update that fails keeps the old name and the old elements.
  json cambiado = con(antes[0], {{"nombre", "Cambiado"}});
  // The record still has its two elements, so the second insert fails after the new name and the
  // removal of the old elements have been attempted.
  EXPECT_EQ(p.error("guardar_clock", {{"clock", cambiado}}), "disco lleno de prueba");
  // A deletion that fails at its last statement keeps the elements and the cells it removed first.
  EXPECT_EQ(p.error("eliminar_clock", {{"id", 1}}), "borrado impedido");
  EXPECT_EQ(p.ok("obtener_clocks"), antes);
  // The cell was there before the failed deletion and must still be there after it.
  EXPECT_EQ(p.ok("obtener_rejilla")["semana"].size(), 1u);
}

TEST(Clocks, LeerClocksDejaFueraLasFilasIlegibles) {
  ContextoPrueba p;
  auto bd = base_de(p);
  // SQLite keeps text it cannot convert even in a numeric column. Clock 2 gets an unreadable
  // target and clock 3 an unreadable filler; in clock 1, the element at position 1 has a bad
  // duration and the one at 3 a bad song id.
  bd.lote(
      "INSERT INTO clocks (id, nombre, color, objetivo_min) VALUES (1, 'Bien', '#1', 60), (2, 'Mal', '#2', 'sesenta'),"
      " (3, 'Relleno raro', '#3', 60);"
      "UPDATE clocks SET relleno_categoria_id = 'x' WHERE id = 3;"
      "INSERT INTO clock_elementos (clock_id, orden, tipo, titulo, duracion_seg) VALUES"
      " (1, 0, 'manual', 'a', 10), (1, 1, 'manual', 'b', 'diez'), (1, 2, 'manual', 'c', 30),"
      " (1, 3, 'cancion', 'd', 0);"
      "UPDATE clock_elementos SET cancion_id = 'cancion' WHERE orden = 3;");
  auto clocks = leer_clocks(bd);
  // Unreadable rows are left out one by one and do not turn the read into an error.
  ASSERT_TRUE(clocks.ok()) << clocks.error();
  ASSERT_EQ(clocks->size(), 1u);
  EXPECT_EQ((*clocks)[0].nombre, "Bien");
  // A bad element costs only itself: clock 1 stays in the list with positions 0 and 2, while a bad
  // value in a clock's own row drops that whole clock.
  ASSERT_EQ((*clocks)[0].elementos.size(), 2u);
  EXPECT_EQ((*clocks)[0].elementos[0].titulo, "a");
  EXPECT_EQ((*clocks)[0].elementos[1].titulo, "c");
}

}  // namespace
}  // namespace orquil::prueba

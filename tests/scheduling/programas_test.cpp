// Programmes through their commands, and the hours a programme holds.
#include "apoyo_horas.hpp"
#include "scheduling/programas.hpp"

namespace orquil::prueba {
namespace {

// A valid programme that the tests alter field by field. The null id asks for a new row; a number
// would address an existing one.
json programa(const std::string& nombre, int64_t desde = 8, int64_t hasta = 10) {
  return {{"id", nullptr}, {"nombre", nombre}, {"color", "#abc"}, {"dias", {1, 2}}, {"desde_hora", desde},
          {"hasta_hora", hasta}, {"clock_id", nullptr}, {"activo", true}};
}

TEST(Programas, GuardarComprueba_NormalizaYAcota) {
  // Each row gives the fields changed, the error expected and the fields expected after saving.
  // Days outside 0 to 6 are dropped, so {7} alone counts as no days. The start is held to 0-23 and
  // the end to 1-24 before they are compared: 40 and 23 become 23 and 23 and are refused, while 30
  // and 30 become 23 and 24 and are saved.
  const CasoGuardado casos[] = {
      {"el nombre en blanco va primero", {{"nombre", "\u2003 "}, {"dias", json::array()}, {"desde_hora", 5}, {"hasta_hora", 5}},
       "Escribe el nombre del programa", {}},
      {"los días van antes que las horas", {{"dias", {7}}, {"desde_hora", 5}, {"hasta_hora", 5}},
       "Escoge al menos un día", {}},
      {"sin días", {{"dias", json::array()}}, "Escoge al menos un día", {}},
      {"horas iguales", {{"desde_hora", 8}, {"hasta_hora", 8}}, "La hora de inicio y la de fin no pueden ser iguales", {}},
      {"iguales tras acotar", {{"desde_hora", 40}, {"hasta_hora", 23}},
       "La hora de inicio y la de fin no pueden ser iguales", {}},
      {"días filtrados, ordenados y sin repetir", {{"dias", {5, 1, 3, 1, 9, -2}}}, "", {{"dias", {1, 3, 5}}}},
      {"horas por debajo suben", {{"desde_hora", -3}, {"hasta_hora", 0}}, "", {{"desde_hora", 0}, {"hasta_hora", 1}}},
      {"horas por encima bajan", {{"desde_hora", 30}, {"hasta_hora", 30}}, "", {{"desde_hora", 23}, {"hasta_hora", 24}}},
      {"todo el día", {{"desde_hora", 0}, {"hasta_hora", 24}}, "", {{"desde_hora", 0}, {"hasta_hora", 24}}},
      {"pasa la medianoche", {{"desde_hora", 22}, {"hasta_hora", 2}}, "", {{"desde_hora", 22}, {"hasta_hora", 2}}},
      {"nombre recortado, color, clock e inactivo tal cual",
       {{"nombre", " Noche "}, {"color", "  red "}, {"clock_id", 77}, {"activo", false}}, "",
       {{"nombre", "Noche"}, {"color", "  red "}, {"clock_id", 77}, {"activo", false}}},
  };
  // The table holds the days as compact JSON text and the flag as 1 or 0.
  auto en_tabla = [](Bd& bd, const json& lista) {
    // Reads the first row with no filter, so it matches lista[0] only while the table holds that
    // single programme.
    auto s = bd.preparar("SELECT dias, activo FROM programas");
    ASSERT_TRUE(s.paso());
    EXPECT_EQ(s.texto(0), a_texto(lista[0]["dias"]));
    EXPECT_EQ(s.entero(1), lista[0]["activo"] == true ? 1 : 0);
  };
  for (const auto& c : casos)
    probar_guardado(c, programa("Tarde"), "guardar_programa", "programa", "obtener_programas", {"programas"}, en_tabla);
}

TEST(Programas, ListaOrdenadaActualizarYEliminar) {
  ContextoPrueba p;
  p.ok("guardar_programa", {{"programa", programa("Beta", 8)}});
  p.ok("guardar_programa", {{"programa", programa("tarde", 14, 18)}});
  json lista = p.ok("guardar_programa", {{"programa", programa("alfa", 8)}});
  std::vector<std::string> nombres;
  for (auto& x : lista) nombres.push_back(x["nombre"]);
  // Order is by start hour, then by name without regard to case: alfa and Beta both start at 8,
  // and plain byte order would put Beta first.
  EXPECT_EQ(nombres, (std::vector<std::string>{"alfa", "Beta", "tarde"}));
  // Comparing the text pins the order of the keys as well as their values.
  EXPECT_EQ(a_texto(lista[0]),
            R"({"id":3,"nombre":"alfa","color":"#abc","dias":[1,2],"desde_hora":8,"hasta_hora":10,"clock_id":null,"activo":true})");

  // The programme keeps its id, so the save updates its row: the size stays at 3, and moving from
  // 14 to 6 brings it to the front.
  json cambiado = con(lista[2], {{"desde_hora", 6}});
  lista = p.ok("guardar_programa", {{"programa", cambiado}});
  EXPECT_EQ(lista[0]["nombre"], "tarde");
  EXPECT_EQ(lista.size(), 3u);
  // A save under an id that is gone adds nothing.
  EXPECT_EQ(p.ok("guardar_programa", {{"programa", con(programa("Perdido"), {{"id", 99}})}}), lista);
  lista = p.ok("eliminar_programa", {{"id", 3}});
  EXPECT_EQ(lista.size(), 2u);
  // Deleting an id already gone is no error and returns the unchanged list.
  EXPECT_EQ(p.ok("eliminar_programa", {{"id", 3}}), lista);
  EXPECT_EQ(p.ok("obtener_programas"), lista);
}

TEST(Programas, DiasQueNoSonEnterosSeRechazanAntesDeEscribir) {
  ContextoPrueba p;
  auto con_dias = [](json dias) { return con(programa("X"), {{"dias", std::move(dias)}}); };
  // Braces build an array, so json{"1"} is a list holding a text, while the bare "1,2" is a text
  // in place of the list. Integers out of range are filtered instead, as the table of cases above
  // shows.
  esperar_rechazos(p, "guardar_programa", "programa",
                   {con_dias(json{1, 2.5}), con_dias(json{"1"}), con_dias(json{true}), con_dias("1,2"), con_dias(nullptr)});
  json sin_activo = programa("X");
  sin_activo.erase("activo");
  EXPECT_NE(p.error("guardar_programa", {{"programa", sin_activo}}).find("missing field `activo`"), std::string::npos);
  // An empty list after all the refusals shows that none of them left a row behind.
  EXPECT_EQ(p.ok("obtener_programas"), json::array());
}

// Rows inserted directly skip the checks made on saving. Unreadable days leave the programme in
// the list with no days, but text in an hour or in clock_id drops the whole row.
TEST(Programas, LeerProgramasToleraFilasEscritasAMano) {
  ContextoPrueba p;
  auto bd = base_de(p);
  bd.lote(
      "INSERT INTO programas (nombre, color, dias, desde_hora, hasta_hora, clock_id, activo) VALUES"
      " ('Texto', '#1', 'x', 1, 2, NULL, 7),"
      " ('Reales', '#1', '[1.5,2]', 2, 3, 4, 0),"
      " ('Objeto', '#1', '{\"a\":1}', 3, 4, NULL, 1),"
      " ('Hora mala', '#1', '[1]', 'tarde', 5, NULL, 1),"
      " ('Clock malo', '#1', '[1]', 5, 6, 'reloj', 1),"
      " ('Bien', '#1', '[0,6]', 6, 7, 2, 1)");
  auto lista = leer_programas(bd);
  ASSERT_TRUE(lista.ok()) << lista.error();
  std::vector<std::string> nombres;
  for (auto& x : *lista) nombres.push_back(x.nombre);
  EXPECT_EQ(nombres, (std::vector<std::string>{"Texto", "Reales", "Objeto", "Bien"}));
  EXPECT_TRUE((*lista)[0].dias.empty());
  // The flag was stored as 7, so a value other than 1 can also read as active.
  EXPECT_TRUE((*lista)[0].activo);
  EXPECT_FALSE((*lista)[0].clock_id);
  // One fractional day empties the whole list: from [1.5,2] the valid 2 is not kept.
  EXPECT_TRUE((*lista)[1].dias.empty());
  EXPECT_FALSE((*lista)[1].activo);
  EXPECT_TRUE((*lista)[2].dias.empty());
  EXPECT_EQ((*lista)[3].dias, (std::vector<int64_t>{0, 6}));
  EXPECT_EQ(p.ok("obtener_programas")[0]["dias"], json::array());
}

// The end hour is not included, so 8 to 17 stops at 16. Hours come in playing order, which makes
// 22 to 2 read 22, 23, 0, 1.
TEST(Programas, HorasCubiertas) {
  auto rango = [](int desde, int hasta) {
    std::vector<int> v;
    for (int h = desde; h < hasta; ++h) v.push_back(h);
    return v;
  };
  const struct {
    int64_t desde, hasta;
    std::vector<int> horas;
  } casos[] = {
      {8, 17, rango(8, 17)},
      {22, 2, {22, 23, 0, 1}},
      {0, 24, rango(0, 24)},
      {23, 24, {23}},
      {5, 5, [&] {
         // Equal hours, which saving refuses, still cover the full day here: 5 to 23, then 0 to 4.
         auto v = rango(5, 24);
         for (int h : rango(0, 5)) v.push_back(h);
         return v;
       }()},
  };
  for (const auto& c : casos) {
    Programa p;
    p.desde_hora = c.desde;
    p.hasta_hora = c.hasta;
    EXPECT_EQ(horas_cubiertas(p), c.horas) << c.desde << "-" << c.hasta;
  }
}

}  // namespace
}  // namespace orquil::prueba

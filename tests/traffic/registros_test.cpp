// Clients and break templates through their commands: save rules, refused deletes, tolerant readers.
#include "apoyo_trafico.hpp"

namespace orquil::prueba {
namespace {

// Each case lays its second entry over a client that has just a name, then expects either the
// error text or, when that text is empty, the stored values listed last.
TEST(Clientes, GuardarRecortaYCompletaLoQueFalta) {
  // The blank name mixes a space, a no-break space and a tab, so trimming ASCII blanks alone would
  // let it through as a name.
  const CasoGuardado casos[] = {
      {"nombre en blanco", {{"nombre", " \u00a0\t"}}, "Escribe el nombre del cliente", {}},
      {"solo el nombre: textos vacíos y activo",
       {},
       "",
       {{"nombre", "Ferretería"}, {"empresa", ""}, {"contacto", ""}, {"telefono", ""}, {"correo", ""}, {"notas", ""},
        {"activo", true}}},
      {"todo recortado e inactivo",
       {{"nombre", "  Ana  "}, {"empresa", " SA "}, {"contacto", " Luis"}, {"telefono", "555 "}, {"correo", " a@b.c "},
        {"notas", "\tpaga al mes\n"}, {"activo", false}},
       "",
       {{"nombre", "Ana"}, {"empresa", "SA"}, {"contacto", "Luis"}, {"telefono", "555"}, {"correo", "a@b.c"},
        {"notas", "paga al mes"}, {"activo", false}}},
  };
  // Counts rows in the table itself, not in the answer, so a save that wrote its client twice
  // would show.
  auto en_tabla = [](Bd& bd, const json&) { EXPECT_EQ(contar(bd, "SELECT COUNT(*) FROM clientes"), 1); };
  for (const auto& c : casos)
    probar_guardado(c, cliente_json("Ferretería"), "guardar_cliente", "cliente", "obtener_clientes", {"clientes"},
                    en_tabla);
}

TEST(Clientes, ListaPorNombreSinMayusculasYClaves) {
  ContextoPrueba p;
  EXPECT_EQ(p.ok("obtener_clientes"), json::array());
  // beta is saved first and takes id 1, so finding Alfa with id 2 at the front shows that the list
  // does not follow the ids.
  nuevo_cliente(p, "beta");
  nuevo_cliente(p, "Alfa");
  json lista = p.ok("obtener_clientes");
  ASSERT_EQ(lista.size(), 2u);
  // Comparing the text instead of the fields one by one also pins the order of the keys and the
  // absence of extra ones.
  EXPECT_EQ(a_texto(lista[0]),
            R"({"id":2,"nombre":"Alfa","empresa":"","contacto":"","telefono":"","correo":"","notas":"","activo":true})");
  // An id that is gone changes nothing and adds nothing.
  EXPECT_EQ(p.ok("guardar_cliente", {{"cliente", con(cliente_json("Perdido"), {{"id", 99}})}}), lista);
  // A missing name, a number for activo and a number for notas are all refused: types are not
  // converted, so 1 does not pass for true.
  esperar_rechazos(p, "guardar_cliente", "cliente",
                   {json{{"empresa", "x"}}, con(cliente_json("X"), {{"activo", 1}}), con(cliente_json("X"), {{"notas", 3}})});
}

TEST(Clientes, NoSeBorraConCampanasNiPausadas) {
  ContextoPrueba p;
  const int64_t id = nuevo_cliente(p, "Tienda");
  // The campaign is saved paused and the delete still counts it, so pausing campaigns does not
  // free their client.
  nueva_campana(p, con(campana_json(id, "Verano"), {{"activa", false}}));
  EXPECT_EQ(p.error("eliminar_cliente", {{"id", id}}),
            "Este cliente tiene 1 campaña(s). Bórralas primero, o márcalo como inactivo.");
  nueva_campana(p, campana_json(id, "Invierno"));
  EXPECT_EQ(p.error("eliminar_cliente", {{"id", id}}),
            "Este cliente tiene 2 campaña(s). Bórralas primero, o márcalo como inactivo.");
  EXPECT_EQ(p.ok("obtener_clientes").size(), 1u);
  const int64_t otro = nuevo_cliente(p, "Otro");
  EXPECT_EQ(p.ok("eliminar_cliente", {{"id", otro}}).size(), 1u);
  // Deleting an id that does not exist is not an error: the answer is the current list, here still
  // holding Tienda alone.
  EXPECT_EQ(p.ok("eliminar_cliente", {{"id", 12345}}).size(), 1u);
}

// The null id asks for a new template; a test that wants to save over an existing one lays its id
// on top with con.
json plantilla_json(const std::string& nombre) { return {{"id", nullptr}, {"nombre", nombre}}; }

TEST(PlantillasCorte, GuardarAcotaYColor) {
  // Numbers out of range are pulled to the nearest limit, not refused: 5000 seconds become 3600,
  // -7 becomes 0 and 51 spots become 50. A color of blanks gives way to the default, yet "
  // #123456" keeps its leading space, so color is not trimmed as the name is.
  const CasoGuardado casos[] = {
      {"nombre en blanco", {{"nombre", "   "}}, "Escribe el nombre del corte", {}},
      {"valores por defecto",
       {},
       "",
       {{"duracion_max_seg", 0}, {"max_comerciales", 0}, {"apertura_id", nullptr}, {"cierre_id", nullptr},
        {"color", "#e5a50a"}}},
      {"acotados", {{"duracion_max_seg", 5000}, {"max_comerciales", -1}}, "", {{"duracion_max_seg", 3600}, {"max_comerciales", 0}}},
      {"límites de abajo y arriba", {{"duracion_max_seg", -7}, {"max_comerciales", 51}}, "",
       {{"duracion_max_seg", 0}, {"max_comerciales", 50}}},
      {"color en blanco", {{"color", "  "}}, "", {{"color", "#e5a50a"}}},
      {"color tal cual", {{"color", " #123456"}}, "", {{"color", " #123456"}}},
      {"cortinas y nombre recortado", {{"nombre", " Corte A "}, {"apertura_id", 7}, {"cierre_id", 9}}, "",
       {{"nombre", "Corte A"}, {"apertura_id", 7}, {"cierre_id", 9}}},
  };
  for (const auto& c : casos)
    probar_guardado(c, plantilla_json("Corte"), "guardar_plantilla_corte", "plantilla", "obtener_plantillas_corte",
                    {"plantillas_corte"});
}

TEST(PlantillasCorte, NoSeBorraSiUnClockLaUsa) {
  ContextoPrueba p;
  json lista = p.ok("guardar_plantilla_corte", {{"plantilla", plantilla_json("Mañana")}});
  const int64_t id = lista[0]["id"];
  auto bd = base_de(p);
  // Both elements sit in clock 1, so the 2 in the message below counts elements, not clocks.
  for (int i = 0; i < 2; ++i)
    bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, corte_id) VALUES (1, ?1, 'corte', ?2)", i, id);
  // Another kind of element naming the same number does not hold the template.
  bd.ejecutar("INSERT INTO clock_elementos (clock_id, orden, tipo, corte_id) VALUES (1, 5, 'categoria', ?1)", id);
  EXPECT_EQ(p.error("eliminar_plantilla_corte", {{"id", id}}),
            "Este corte se usa en 2 lugar(es) de tus Clocks. Quítalo de los Clocks primero.");
  // The 'categoria' row stays behind with the same corte_id, so the delete that follows succeeds
  // only if that row is ignored.
  bd.ejecutar("DELETE FROM clock_elementos WHERE tipo = 'corte'");
  EXPECT_EQ(p.ok("eliminar_plantilla_corte", {{"id", id}}), json::array());
  // A save under a vanished id writes nothing.
  EXPECT_EQ(p.ok("guardar_plantilla_corte", {{"plantilla", con(plantilla_json("X"), {{"id", id}})}}), json::array());
}

TEST(LectoresComerciales, FilasIlegiblesSeOmiten) {
  ContextoPrueba p;
  auto bd = base_de(p);
  // SQLite keeps a text or a fraction in a column declared as integer, which is how these rows get
  // in. A value of the wrong type in activo, apertura_id or por_dia drops its whole row, while the
  // unreadable dias text costs only that field: its campaign stays, with an empty list of days.
  bd.lote(
      "INSERT INTO clientes (nombre) VALUES ('Bueno');"
      "INSERT INTO clientes (nombre, activo) VALUES ('Malo', 'sí');"
      "INSERT INTO plantillas_corte (nombre) VALUES ('Bien');"
      "INSERT INTO plantillas_corte (nombre, apertura_id) VALUES ('Mal', 'x');"
      "INSERT INTO campanas (cliente_id, nombre, fecha_inicio, fecha_fin, dias) VALUES (1, 'Días raros', "
      "'2025-01-01', '2025-01-31', 'lunes');"
      "INSERT INTO campanas (cliente_id, nombre, fecha_inicio, fecha_fin, por_dia) VALUES (1, 'Ilegible', "
      "'2025-01-01', '2025-01-31', 2.5);");
  json clientes = p.ok("obtener_clientes");
  ASSERT_EQ(clientes.size(), 1u);
  EXPECT_EQ(clientes[0]["nombre"], "Bueno");
  json plantillas = p.ok("obtener_plantillas_corte");
  ASSERT_EQ(plantillas.size(), 1u);
  EXPECT_EQ(plantillas[0]["nombre"], "Bien");
  json campanas = p.ok("obtener_campanas", {{"offsetMin", 0}});
  ASSERT_EQ(campanas.size(), 1u);
  EXPECT_EQ(campanas[0]["campana"]["dias"], json::array());
}

TEST(LectoresComerciales, LosSpotsDeCadaCampanaEnSuOrden) {
  ContextoPrueba p;
  auto bd = base_de(p);
  // Rows written by hand: places repeated or out of order, a song that is not a number, a campaign
  // that is gone.
  bd.lote(
      "INSERT INTO clientes (nombre) VALUES ('Cliente');"
      "INSERT INTO campanas (id, cliente_id, nombre, fecha_inicio, fecha_fin) VALUES "
      "(4, 1, 'A', '2025-01-01', '2025-01-31'), (2, 1, 'B', '2025-01-01', '2025-01-30'), "
      "(9, 1, 'C', '2025-01-01', '2025-01-29');"
      "INSERT INTO campana_audios (campana_id, cancion_id, orden) VALUES "
      "(4, 30, 1), (4, 20, 0), (4, 'x', 0), (4, 10, 0), (2, 5, 2), (2, 7, 1), (2, 6, 1), (7, 1, 0), (9, 3, -1);");
  json campanas = p.ok("obtener_campanas", {{"offsetMin", 0}});
  // Keyed by name, so the check does not depend on the order in which the campaigns are listed.
  std::map<std::string, json> audios;
  for (const auto& c : campanas) audios[c["campana"]["nombre"]] = c["campana"]["audios"];
  EXPECT_EQ(audios, (std::map<std::string, json>{{"A", {10, 20, 30}}, {"B", {6, 7, 5}}, {"C", {3}}}));
}

}  // namespace
}  // namespace orquil::prueba

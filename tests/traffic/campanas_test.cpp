// Campaign saves and deletes: rules in their order, stored forms, and writes that are whole or absent.
#include "apoyo_trafico.hpp"

namespace orquil::prueba {
namespace {

// Saves and deletes campaigns through the commands, then compares the answered list with what the
// tables hold. A refused or failed write has to leave both campanas and campana_audios as they
// were, and triggers planted by Estacion cause the failures halfway. This helper turns the whole
// audio table into one string, empty when there are no rows. Each context starts with its own
// database, so the first campaign gets id 1, which the literal strings rely on.
std::string filas_audios(Bd& bd) {
  std::string out;
  auto s = bd.preparar("SELECT campana_id, cancion_id, orden FROM campana_audios ORDER BY campana_id, orden");
  while (s.paso()) out += fmt::format("({},{},{})", s.entero(0), s.entero(1), s.entero(2));
  return out;
}

// Each case lays its changes over one valid campaign, so only the members it names can cause the
// outcome.
TEST(Campanas, GuardarCompruebaEnOrdenYNormaliza) {
  struct Caso {
    const char* caso;
    json cambios;
    // Empty means the save must succeed; otherwise it is the exact text of the refusal.
    std::string error;
    json esperado;  // members of the one stored campaign
    // Compared on each successful save, so the default also asserts that no audio rows were
    // written.
    std::string audios = "";
  };
  // Cases with several faults pin the order of the checks: name, start date, end date, end before
  // start, hours, client. Hours are limited first, start to 0..23 and end to 1..24, and compared
  // afterwards: 30 to 40 becomes 23 to 24 and passes, 0 to 0 becomes 0 to 1, while 23 to 23 is
  // left equal and refused. A day 31 in February 2025 rolls three days past the 28th to
  // 2025-03-03, but a day 00 is refused.
  const Caso casos[] = {
      {"el nombre va antes que las fechas", {{"nombre", "  "}, {"fecha_inicio", "x"}, {"fecha_fin", "y"}},
       "Escribe el nombre de la campaña", {}},
      {"inicio antes que fin", {{"fecha_inicio", "2025-13-01"}, {"fecha_fin", "mal"}}, "La fecha de inicio no es válida", {}},
      {"fin no válido", {{"fecha_fin", "2025-02-00"}}, "La fecha final no es válida", {}},
      {"fin antes de inicio", {{"fecha_inicio", "2025-03-02"}, {"fecha_fin", "2025-03-01"}},
       "La fecha final tiene que ser igual o después de la de inicio", {}},
      {"horas iguales", {{"hora_desde", 10}, {"hora_hasta", 10}},
       "El horario tiene que terminar después de empezar (ej. de 6 a. m. a 10 p. m.)", {}},
      {"iguales tras acotar", {{"hora_desde", 23}, {"hora_hasta", 23}},
       "El horario tiene que terminar después de empezar (ej. de 6 a. m. a 10 p. m.)", {}},
      {"el horario va antes que el cliente", {{"cliente_id", 999}, {"hora_desde", 5}, {"hora_hasta", 5}},
       "El horario tiene que terminar después de empezar (ej. de 6 a. m. a 10 p. m.)", {}},
      {"cliente que no existe", {{"cliente_id", 999}}, "Escoge el cliente de la campaña", {}},
      {"valores por defecto",
       {},
       "",
       {{"dias", json::array()}, {"hora_desde", 0}, {"hora_hasta", 24}, {"por_dia", 0}, {"total", 0},
        {"posicion", "cualquiera"}, {"prioridad", 1}, {"audios", json::array()}, {"activa", true}, {"notas", ""}}},
      {"días filtrados", {{"dias", {7, 3, -1, 3, 0}}}, "", {{"dias", {0, 3}}}},
      {"horas acotadas arriba", {{"hora_desde", 30}, {"hora_hasta", 40}}, "", {{"hora_desde", 23}, {"hora_hasta", 24}}},
      {"horas acotadas abajo", {{"hora_desde", 0}, {"hora_hasta", 0}}, "", {{"hora_desde", 0}, {"hora_hasta", 1}}},
      {"números acotados", {{"por_dia", 1000}, {"total", -5}, {"prioridad", 7}}, "",
       {{"por_dia", 500}, {"total", 0}, {"prioridad", 2}}},
      {"posición exacta", {{"posicion", "ultimo"}}, "", {{"posicion", "ultimo"}}},
      {"posición con mayúscula", {{"posicion", "Primero"}}, "", {{"posicion", "cualquiera"}}},
      {"audios repetidos", {{"audios", {12, 7, 12, 9}}}, "", {{"audios", {12, 7, 9}}}, "(1,12,0)(1,7,1)(1,9,3)"},
      {"un solo día", {{"fecha_inicio", "2025-05-05"}, {"fecha_fin", "2025-05-05"}}, "",
       {{"fecha_inicio", "2025-05-05"}, {"fecha_fin", "2025-05-05"}}},
      {"fechas en su forma única",
       {{"fecha_inicio", "2025-3-1"}, {"fecha_fin", "+2025-02-31"}},
       "",
       {{"fecha_inicio", "2025-03-01"}, {"fecha_fin", "2025-03-03"}}},
      {"nombre y notas recortados, pausa", {{"nombre", " Navidad "}, {"notas", " ojo "}, {"activa", false}}, "",
       {{"nombre", "Navidad"}, {"notas", "ojo"}, {"activa", false}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.caso);
    // A new context per case keeps the saved campaign the only one, so lista[0] is the one under
    // test and its id is 1.
    ContextoPrueba p;
    const int64_t cliente = nuevo_cliente(p, "Cliente");
    const json registro = con(campana_json(cliente, "Campaña"), c.cambios);
    auto bd = base_de(p);
    if (!c.error.empty()) {
      EXPECT_EQ(p.error("guardar_campana", {{"campana", registro}, {"offsetMin", 0}}), c.error);
      // Both tables are counted, since a refusal after the first insert would show up only here.
      EXPECT_EQ(contar(bd, "SELECT COUNT(*) FROM campanas"), 0);
      EXPECT_EQ(contar(bd, "SELECT COUNT(*) FROM campana_audios"), 0);
      continue;
    }
    json lista = p.ok("guardar_campana", {{"campana", registro}, {"offsetMin", 0}});
    ASSERT_EQ(lista.size(), 1u);
    // Checks only the members the case lists. Days 7, 3, -1, 3, 0 come back as 0, 3: out of range
    // dropped, repeats merged, the rest sorted.
    for (auto& [k, v] : c.esperado.items()) EXPECT_EQ(lista[0]["campana"][k], v) << k;
    // The stored order is the position in the list as sent: 12, 7, 12, 9 keeps 0, 1 and 3, with a
    // gap where the repeated 12 was.
    EXPECT_EQ(filas_audios(bd), c.audios);
    // The save answers with the same list a later read gives, so the page can use it directly.
    EXPECT_EQ(p.ok("obtener_campanas", {{"offsetMin", 0}}), lista);
  }
}

// A save with the id of a deleted campaign neither fails nor brings it back. Its audio 5 must not
// be stored either, as that row would belong to no campaign.
TEST(Campanas, GuardarSobreUnaCampanaBorradaNoDejaAudiosHuerfanos) {
  ContextoPrueba p;
  const int64_t cliente = nuevo_cliente(p, "Cliente");
  const int64_t id = nueva_campana(p, campana_json(cliente, "Viva", "2025-01-01", "2025-01-31", {1, 2}));
  p.ok("eliminar_campana", {{"id", id}, {"offsetMin", 0}});
  json lista = p.ok("guardar_campana",
                    {{"campana", con(campana_json(cliente, "Fantasma", "2025-01-01", "2025-01-31", {5}), {{"id", id}})},
                     {"offsetMin", 0}});
  EXPECT_EQ(lista, json::array());
  auto bd = base_de(p);
  EXPECT_EQ(filas_audios(bd), "");
}

// An update swaps the audio list instead of adding to it: 4 and 5 disappear and 6 starts again at
// order 0.
TEST(Campanas, ActualizarReemplazaLosAudios) {
  ContextoPrueba p;
  const int64_t cliente = nuevo_cliente(p, "Cliente");
  const json c = campana_json(cliente, "Una", "2025-01-01", "2025-01-31", {4, 5});
  const int64_t id = nueva_campana(p, c);
  json lista = p.ok("guardar_campana", {{"campana", con(c, {{"id", id}, {"audios", {6}}})}, {"offsetMin", 0}});
  EXPECT_EQ(lista[0]["campana"]["audios"], json({6}));
  auto bd = base_de(p);
  EXPECT_EQ(filas_audios(bd), "(1,6,0)");
}

TEST(Campanas, GuardadoQueFallaAMitadNoDejaNada) {
  ContextoPrueba p;
  Estacion e(*p.ctx);
  const int64_t cliente = nuevo_cliente(p, "Cliente");
  const json c = campana_json(cliente, "Una", "2025-01-01", "2025-01-31", {4, 5});
  const int64_t id = nueva_campana(p, c);
  // Audio 1 gets past the trigger and 66 does not, so the save breaks with part of the new list
  // already accepted.
  e.fallar_si("campana_audios", "INSERT", "NEW.cancion_id = 66", "audio roto");
  const std::string antes = e.volcado("campanas") + e.volcado("campana_audios");
  EXPECT_EQ(p.error("guardar_campana", {{"campana", con(c, {{"id", id}, {"nombre", "Otra"}, {"audios", {1, 66}}})},
                                        {"offsetMin", 0}}),
            "audio roto");
  // The new name, the removal of audios 4 and 5 and the insert of audio 1 must all be undone
  // together.
  EXPECT_EQ(e.volcado("campanas") + e.volcado("campana_audios"), antes);
}

TEST(Campanas, BorrarEsTodoONada) {
  ContextoPrueba p;
  Estacion e(*p.ctx);
  const int64_t cliente = nuevo_cliente(p, "Cliente");
  const int64_t id = nueva_campana(p, campana_json(cliente, "Una", "2025-01-01", "2025-01-31", {4, 5}));
  // The condition 1 holds for each row, so no campaign can be deleted while the trigger exists.
  e.fallar_si("campanas", "DELETE", "1", "no se puede borrar");
  const std::string antes = e.volcado("campanas") + e.volcado("campana_audios");
  EXPECT_EQ(p.error("eliminar_campana", {{"id", id}, {"offsetMin", 0}}), "no se puede borrar");
  // The audio rows must still be there after the refused delete, or the campaign would be left
  // without its spots.
  EXPECT_EQ(e.volcado("campanas") + e.volcado("campana_audios"), antes);
  auto bd = base_de(p);
  // The trigger's name joins the table and the operation given to fallar_si; with it gone the same
  // delete goes through.
  bd.lote("DROP TRIGGER falla_campanas_DELETE");
  EXPECT_EQ(p.ok("eliminar_campana", {{"id", id}, {"offsetMin", 0}}), json::array());
  EXPECT_EQ(e.volcado("campana_audios"), "");
  // Deleting an id that is already gone is not an error and answers the current list.
  EXPECT_EQ(p.ok("eliminar_campana", {{"id", id}, {"offsetMin", 0}}), json::array());
}

TEST(Campanas, ArgumentosMalTipadosSeRechazan) {
  ContextoPrueba p;
  const int64_t cliente = nuevo_cliente(p, "Cliente");
  const json c = campana_json(cliente, "Una");
  // A missing member needs its own copy; the other bad records replace a value with one of the
  // wrong type: a fraction, a text, a number for a boolean, a null.
  json sin_inicio = c;
  sin_inicio.erase("fecha_inicio");
  for (const json& malo : {sin_inicio, con(c, {{"dias", {1.5}}}), con(c, {{"audios", {"3"}}}), con(c, {{"activa", 0}}),
                           con(c, {{"cliente_id", nullptr}})}) {
    SCOPED_TRACE(malo.dump());
    // Only the start of the message is fixed, because the rest varies with the member that failed.
    EXPECT_NE(p.error("guardar_campana", {{"campana", malo}, {"offsetMin", 0}}).find("invalid args `campana`"),
              std::string::npos);
  }
  EXPECT_EQ(p.ok("obtener_campanas", {{"offsetMin", 0}}), json::array());
}

}  // namespace
}  // namespace orquil::prueba

// Fixed-time events through their commands.
#include "apoyo_horas.hpp"
#include "scheduling/eventos.hpp"

namespace orquil::prueba {
namespace {

// Builds a complete weekly event that passes each check as it stands: no date, day 1, song 5, and
// a null id so that saving adds a new row. Tests lay their changes over it. The zero duration is
// accepted because the type is cancion; a manual event with it is refused.
json evento(const std::string& nombre, int64_t hora = 3600) {
  return {{"id", nullptr},  {"nombre", nombre},       {"hora_seg", hora}, {"dias", {1}},       {"fecha", nullptr},
          {"tipo", "cancion"}, {"cancion_id", 5}, {"duracion_seg", 0}, {"modo", "esperar"}, {"activo", true}};
}

TEST(Eventos, GuardarComprueba_NormalizaYAcota) {
  // Everything here is wrong at once, yet the case expects the name's message, which pins the name
  // as the first check.
  const json todo_mal = {{"nombre", "   "},       {"fecha", "2030-13-01"}, {"dias", json::array()}, {"tipo", "manual"},
                         {"duracion_seg", 0},       {"hora_seg", -1}};
  // Each case gives its label, the fields changed, the error expected (empty when the save must
  // succeed) and the fields as they must read back. The order of the checks matters: month 13
  // comes with no days and still expects the date's error, while a date of only spaces counts as
  // none and falls through to the days. A day past the month's end rolls over instead: February
  // 2030 has 28 days, so 2030-02-31 becomes 2030-03-03. Hours are clamped to the day, 90000 to
  // 86399 and -5 to 0.
  const CasoGuardado casos[] = {
      {"el nombre en blanco gana a todo", todo_mal, "Escribe el nombre del evento", {}},
      {"mes 13", {{"fecha", "2030-13-01"}, {"dias", json::array()}}, "Fecha no válida", {}},
      {"fecha con un espacio delante", {{"fecha", " 2030-01-05"}}, "Fecha no válida", {}},
      {"fecha de espacios sin días", {{"fecha", "  "}, {"dias", json::array()}}, "Escoge los días del evento o una fecha", {}},
      {"días fuera de rango no cuentan", {{"dias", {7, -1}}}, "Escoge los días del evento o una fecha", {}},
      {"manual sin duración", {{"tipo", "manual"}, {"duracion_seg", 0}}, "Escribe cuánto dura el evento", {}},
      {"Manual con mayúscula es canción y pide audio", {{"tipo", "Manual"}, {"duracion_seg", 60}, {"cancion_id", nullptr}},
       "Escoge el audio del evento", {}},
      {"canción sin audio", {{"cancion_id", nullptr}}, "Escoge el audio del evento", {}},
      {"días ordenados sin repetir", {{"dias", {6, 0, 6, 8}}}, "", {{"dias", {0, 6}}, {"fecha", nullptr}}},
      {"fecha de espacios queda nula", {{"fecha", " \t"}}, "", {{"fecha", nullptr}}},
      {"con fecha los días pueden faltar", {{"fecha", "2030-01-05"}, {"dias", json::array()}}, "",
       {{"fecha", "2030-01-05"}, {"dias", json::array()}}},
      {"fecha guardada con ceros", {{"fecha", "2030-1-5"}}, "", {{"fecha", "2030-01-05"}}},
      {"fecha guardada por el día que nombra", {{"fecha", "2030-02-31"}}, "", {{"fecha", "2030-03-03"}}},
      {"tipo desconocido se guarda canción", {{"tipo", "jingle"}}, "", {{"tipo", "cancion"}, {"cancion_id", 5}}},
      {"manual guarda su audio y cualquier duración", {{"tipo", "manual"}, {"duracion_seg", 100000}}, "",
       {{"tipo", "manual"}, {"cancion_id", 5}, {"duracion_seg", 100000}}},
      {"canción con duración negativa", {{"duracion_seg", -30}}, "", {{"duracion_seg", 0}}},
      {"CORTE es esperar", {{"modo", "CORTE"}}, "", {{"modo", "esperar"}}},
      {"modo vacío es esperar", {{"modo", ""}}, "", {{"modo", "esperar"}}},
      {"corte es corte", {{"modo", "corte"}}, "", {{"modo", "corte"}}},
      {"hora por encima baja", {{"hora_seg", 90000}}, "", {{"hora_seg", 86399}}},
      {"hora negativa sube", {{"hora_seg", -5}}, "", {{"hora_seg", 0}}},
      {"nombre recortado e inactivo", {{"nombre", " Himno "}, {"activo", false}}, "",
       {{"nombre", "Himno"}, {"activo", false}}},
  };
  for (const auto& c : casos)
    probar_guardado(c, evento("Señal"), "guardar_evento", "evento", "obtener_eventos", {"eventos"});
}

// Reads the columns themselves, because a command's answer would not show the text in which days
// and date are stored.
TEST(Eventos, DiasYFechaEnLaTabla) {
  ContextoPrueba p;
  p.ok("guardar_evento", {{"evento", con(evento("A"), {{"fecha", "2030-1-5"}, {"dias", json::array()}})}});
  p.ok("guardar_evento", {{"evento", con(evento("B"), {{"dias", {6, 0, 6}}})}});
  auto bd = base_de(p);
  auto s = bd.preparar("SELECT nombre, dias, fecha FROM eventos ORDER BY nombre");
  ASSERT_TRUE(s.paso());
  // A dated event without days stores an empty array, not NULL.
  EXPECT_EQ(s.texto(1), "[]");
  EXPECT_EQ(s.texto(2), "2030-01-05");
  ASSERT_TRUE(s.paso());
  // The days 6, 0, 6 are stored sorted and without the repeat.
  EXPECT_EQ(s.texto(1), "[0,6]");
  EXPECT_TRUE(s.nulo(2));
}

// The ids follow the order of saving: Beta 1, Antes 2, alfa 3. The list goes by hour first, so
// Antes at 60 leads, and then by name ignoring case: a comparison of bytes would put Beta before
// alfa.
TEST(Eventos, ListaOrdenadaActualizarYEliminar) {
  ContextoPrueba p;
  p.ok("guardar_evento", {{"evento", evento("Beta", 3600)}});
  p.ok("guardar_evento", {{"evento", evento("Antes", 60)}});
  json lista = p.ok("guardar_evento", {{"evento", evento("alfa", 3600)}});
  std::vector<std::string> nombres;
  for (auto& x : lista) nombres.push_back(x["nombre"]);
  EXPECT_EQ(nombres, (std::vector<std::string>{"Antes", "alfa", "Beta"}));
  // Compared as text, so the order of the fields in the answer is pinned as well as their values.
  EXPECT_EQ(a_texto(lista[1]),
            R"({"id":3,"nombre":"alfa","hora_seg":3600,"dias":[1],"fecha":null,"tipo":"cancion","cancion_id":5,)"
            R"("duracion_seg":0,"modo":"esperar","activo":true})");
  // The entry taken from the list carries its id, so this updates Antes; at 7200 it moves from
  // first to last.
  lista = p.ok("guardar_evento", {{"evento", con(lista[0], {{"hora_seg", 7200}})}});
  EXPECT_EQ(lista[2]["nombre"], "Antes");
  // An id of no row neither inserts nor fails: the list comes back unchanged.
  EXPECT_EQ(p.ok("guardar_evento", {{"evento", con(evento("Perdido"), {{"id", 50}})}}), lista);
  lista = p.ok("eliminar_evento", {{"id", 1}});
  EXPECT_EQ(lista.size(), 2u);
  // Deleting an id already gone is no error either.
  EXPECT_EQ(p.ok("eliminar_evento", {{"id", 1}}), lista);
}

// One wrong type or missing field refuses the whole event: text among the days, the number 1 for a
// boolean, a numeric date, no modo. The empty list at the end shows that nothing was written.
TEST(Eventos, ArgumentosMalFormadosSeRechazanAntesDeEscribir) {
  ContextoPrueba p;
  json sin_modo = evento("X");
  sin_modo.erase("modo");
  esperar_rechazos(p, "guardar_evento", "evento",
                   {con(evento("X"), {{"dias", {1, "2"}}}), con(evento("X"), {{"activo", 1}}),
                    con(evento("X"), {{"fecha", 20300105}}), sin_modo});
  EXPECT_EQ(p.ok("obtener_eventos"), json::array());
}

TEST(Eventos, LeerEventosToleraFilasEscritasAMano) {
  ContextoPrueba p;
  auto bd = base_de(p);
  // Written by SQL because the command would refuse or normalize such values. SQLite keeps 'diez'
  // as text and X'00' as a blob, so those two rows hold a value of the wrong type.
  bd.lote(
      "INSERT INTO eventos (nombre, hora_seg, dias, fecha, tipo, cancion_id, duracion_seg, modo, activo) VALUES"
      " ('Dias x', 10, 'x', NULL, 'cancion', 1, 0, 'esperar', -1),"
      " ('Hora mala', 'diez', '[1]', NULL, 'cancion', 1, 0, 'esperar', 1),"
      " ('Fecha numero', 30, '[1]', X'00', 'cancion', 1, 0, 'esperar', 1),"
      " ('Bien', 40, '[2,3]', '2030-01-05', 'manual', NULL, 60, 'corte', 0)");
  auto lista = leer_eventos(bd);
  ASSERT_TRUE(lista.ok()) << lista.error();
  // A wrongly typed hour or date drops its own row and the others are still read, whereas
  // unreadable days only leave that event with none.
  ASSERT_EQ(lista->size(), 2u);
  EXPECT_EQ((*lista)[0].nombre, "Dias x");
  EXPECT_TRUE((*lista)[0].dias.empty());
  // The row holds -1: a value other than zero reads as active.
  EXPECT_TRUE((*lista)[0].activo);
  EXPECT_EQ((*lista)[1].nombre, "Bien");
  EXPECT_EQ((*lista)[1].fecha, std::optional<std::string>("2030-01-05"));
  EXPECT_FALSE((*lista)[1].activo);
}

}  // namespace
}  // namespace orquil::prueba

// The hour structure through the real program: server mode, then the one-command mode on the same
// data folder.
#include "apoyo_horas.hpp"

namespace orquil::prueba {
namespace {

// The steps build on each other: the clock's id goes into the grid cells and the programme, the
// clock is then deleted to see what stays, and a last grid is left in place for the separate
// command to read.
TEST(ExtremoHoras, SemanaDeEmisionGuardadaYLeidaPorElServidorYPorComando) {
  ServidorPrueba s;
  json clocks = valor_de(s.comando(
      "guardar_clock", {{"clock", {{"nombre", "Mañana"}, {"color", "#f80"}, {"objetivo_min", 60},
                                   {"elementos", {{{"tipo", "categoria"}, {"categoria_id", 1}},
                                                  {{"tipo", "manual"}, {"titulo", "Noticias"}, {"duracion_seg", 300}}}}}}}));
  ASSERT_EQ(clocks.size(), 1u);
  const int64_t id = clocks[0]["id"];
  EXPECT_EQ(clocks[0]["elementos"][1]["titulo"], "Noticias");

  valor_de(s.comando("guardar_rejilla_semana", {{"celdas", {{{"dia", 1}, {"hora", 7}, {"clock_id", id}},
                                                            {{"dia", 1}, {"hora", 8}, {"clock_id", id}}}}}));
  // The date is sent without zeros and answered padded, as it is stored for events too.
  json rejilla = valor_de(s.comando("guardar_rejilla_fecha", {{"celdas", {{{"fecha", "2030-1-5"}, {"hora", 9}, {"clock_id", id}}}}}));
  EXPECT_EQ(rejilla["fechas"], json({{{"fecha", "2030-01-05"}, {"hora", 9}, {"clock_id", id}}}));

  json programas = valor_de(s.comando(
      "guardar_programa", {{"programa", {{"nombre", "Despertar"}, {"color", "#0a0"}, {"dias", {5, 1}}, {"desde_hora", 6},
                                         {"hasta_hora", 9}, {"clock_id", id}, {"activo", true}}}}));
  // Sent as 5, 1 and answered sorted.
  EXPECT_EQ(programas[0]["dias"], json({1, 5}));
  // Neither id nor cancion_id is sent: a manual event needs a duration but no audio, and its date
  // lets the days be empty.
  json eventos = valor_de(s.comando(
      "guardar_evento", {{"evento", {{"nombre", "Himno"}, {"hora_seg", 0}, {"dias", json::array()}, {"fecha", "2030-1-5"},
                                     {"tipo", "manual"}, {"duracion_seg", 120}, {"modo", "corte"}, {"activo", true}}}}));
  EXPECT_EQ(eventos[0]["fecha"], "2030-01-05");
  EXPECT_EQ(valor_de(s.comando("obtener_eventos")), eventos);

  // Deleting the clock clears its cells; the programme keeps naming it.
  EXPECT_EQ(valor_de(s.comando("eliminar_clock", {{"id", id}})), json::array());
  EXPECT_EQ(valor_de(s.comando("obtener_programas"))[0]["clock_id"], id);
  json vacia = valor_de(s.comando("obtener_rejilla"));
  // The two weekly cells and the dated one all named the deleted clock, so both halves of the grid
  // end empty.
  EXPECT_EQ(vacia, json({{"semana", json::array()}, {"fechas", json::array()}}));

  // A grid that is not empty, answered alike by both ways in.
  rejilla = valor_de(s.comando("guardar_rejilla_semana", {{"celdas", {{{"dia", 0}, {"hora", 23}, {"clock_id", 4}}}}}));
  // Runs while the server still has the same data folder in use. The whole output is parsed as
  // JSON, so an extra line printed by the command would fail the test.
  auto [salida, estado] = comando_suelto(s.carpeta.ruta() / "datos", "obtener_rejilla");
  EXPECT_EQ(estado, 0) << salida;
  auto leida = parsear_json(salida);
  ASSERT_TRUE(leida.ok()) << salida;
  EXPECT_EQ(*leida, rejilla);

  // Sent without valor_de because the failure itself is wanted: the answer carries ok as false and
  // the message in error.
  json error = s.comando("guardar_clock", {{"clock", {{"nombre", " "}, {"color", ""}, {"objetivo_min", 60}, {"elementos", json::array()}}}});
  EXPECT_EQ(error["ok"], false);
  EXPECT_EQ(error["error"], "Escribe el nombre del Clock");
}

}  // namespace
}  // namespace orquil::prueba

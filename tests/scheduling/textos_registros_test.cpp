// Programmes, events and scheduled lists as the page reads and sends them: a full record comes
// back as the very text it was, by name and by position, and the first bad member is the one
// refused.
#include <gtest/gtest.h>

#include "apoyo_registros.hpp"
#include "scheduling/clocks.hpp"
#include "scheduling/eventos.hpp"
#include "log/listas_programadas.hpp"
#include "scheduling/programas.hpp"

namespace orquil {
namespace {

// Runs the reader on the parsed text and answers with the exception's message. "aceptado" means
// nothing was thrown, so a record let through by mistake shows up as a text mismatch. Parsing sits
// inside the try as well, so malformed JSON would also come back as a message.
std::string rechazo(const char* texto, auto leer) {
  try {
    leer(json::parse(texto));
  } catch (const std::exception& e) {
    return e.what();
  }
  return "aceptado";
}

TEST(TextosRegistrosProgramacion, VuelvenByteAByteEnSuOrden) {
  prueba::vuelve_igual<Programa>(
      R"({"id":3,"nombre":"Mañanas","color":"#fff","dias":[1,2,3],"desde_hora":6,"hasta_hora":10,"clock_id":null,"activo":true})",
      programa_a_json);
  // The hours run from 22 to 2, so a start later than its end must be kept as given, as must an
  // empty colour and an empty list of days.
  prueba::vuelve_igual<Programa>(
      R"({"id":null,"nombre":"N","color":"","dias":[],"desde_hora":22,"hasta_hora":2,"clock_id":8,"activo":false})",
      programa_a_json);
  // This event has days and a null fecha, the next a fecha and no days; both shapes must survive.
  prueba::vuelve_igual<Evento>(
      R"({"id":1,"nombre":"Himno","hora_seg":21600,"dias":[0,6],"fecha":null,"tipo":"cancion","cancion_id":4,"duracion_seg":0,"modo":"corte","activo":true})",
      evento_a_json);
  prueba::vuelve_igual<Evento>(
      R"({"id":null,"nombre":"E","hora_seg":0,"dias":[],"fecha":"2030-01-05","tipo":"manual","cancion_id":null,"duracion_seg":60,"modo":"esperar","activo":false})",
      evento_a_json);
  // Each element writes its unused ids as null instead of leaving them out, and the elements keep
  // their order.
  prueba::vuelve_igual<Clock>(
      R"({"id":2,"nombre":"Hora","color":"#000","objetivo_min":60,"relleno_categoria_id":null,"elementos":[{"tipo":"categoria","categoria_id":1,"cancion_id":null,"titulo":"","duracion_seg":0,"corte_id":null},{"tipo":"corte","categoria_id":null,"cancion_id":null,"titulo":"C","duracion_seg":30,"corte_id":4}]})",
      clock_a_json);
  // What the program stores itself is sent, not taken back.
  const char* programada =
      R"({"id":2,"lista_id":5,"lista_nombre":"L","fecha":"2030-01-05","hora":"08:00:00","salida":null,"modo":"meter","en_punto":true,"salida_en_punto":false,"estado":"aplicada","nota":"n","creado_ms":7,"aplicada_ms":9})";
  // Reading drops the members the program sets: estado "aplicada" falls back to "pendiente",
  // creado_ms 7 to 0, aplicada_ms 9 to null, and the list's name and note to empty text.
  const ListaProgramada p = json::parse(programada).get<ListaProgramada>();
  EXPECT_EQ(
      a_texto(lista_programada_a_json(p)),
      R"({"id":2,"lista_id":5,"lista_nombre":"","fecha":"2030-01-05","hora":"08:00:00","salida":null,"modo":"meter","en_punto":true,"salida_en_punto":false,"estado":"pendiente","nota":"","creado_ms":0,"aplicada_ms":null})");
}

TEST(TextosRegistrosProgramacion, ElPrimerMiembroMaloEsElRechazado) {
  auto programa = [](const json& j) { (void)j.get<Programa>(); };
  auto evento = [](const json& j) { (void)j.get<Evento>(); };
  auto programada = [](const json& j) { (void)j.get<ListaProgramada>(); };
  EXPECT_EQ(rechazo(R"({"nombre":"a"})", programa), "missing field `color`");
  // hasta_hora is missing too, but dias comes earlier in the record's order.
  EXPECT_EQ(rechazo(R"({"nombre":"a","color":"b","desde_hora":1})", programa), "missing field `dias`");
  // Both hours are bad, and only the first is named; 1.5 is refused, not rounded.
  EXPECT_EQ(rechazo(R"({"nombre":"a","color":"b","dias":[1],"desde_hora":1.5,"hasta_hora":"x"})", programa),
            "invalid type: number for field `desde_hora`, expected an integer");
  // Only the member's name is checked here, not the full wording for a bad list element.
  EXPECT_EQ(rechazo(R"({"nombre":"a","hora_seg":1,"dias":[7.5]})", evento).find("dias") != std::string::npos, true);
  // The text "1" is not converted to a number, and the bad id is reported before the missing
  // nombre.
  EXPECT_EQ(rechazo(R"({"id":"1"})", evento), "invalid type: string for field `id`, expected an integer");
  // A kept member is named before one that is only checked, wherever it stands.
  EXPECT_EQ(rechazo(R"({"lista_id":1,"lista_nombre":3,"fecha":4,"hora":"h"})", programada),
            "invalid type: number for field `fecha`, expected a string");
  // With fecha now valid, lista_nombre is refused for its type even though its value would be
  // dropped.
  EXPECT_EQ(rechazo(R"({"lista_id":1,"lista_nombre":3,"fecha":"f","hora":"h"})", programada),
            "invalid type: number for field `lista_nombre`, expected a string");
}

}  // namespace
}  // namespace orquil

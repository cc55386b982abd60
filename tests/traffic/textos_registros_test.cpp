// The commercial records as the page reads and sends them: a full record comes back as the very
// text it was, by name and by position, and the first bad member is the one refused.
#include <gtest/gtest.h>

#include "apoyo_registros.hpp"
#include "traffic/registros_comerciales.hpp"

namespace orquil {
namespace {

// The texts list members in the order the serializers must write them, so reordering a member
// there means reordering it here.
TEST(TextosRegistrosComerciales, VuelvenByteAByteEnSuOrden) {
  prueba::vuelve_igual<Cliente>(
      R"({"id":4,"nombre":"Ana","empresa":"SA","contacto":"Luis","telefono":"555","correo":"a@b.c","notas":"ñ","activo":false})",
      cliente_a_json);
  // An unset id must stay in the text as null, and empty strings must stay as empty members;
  // neither may be dropped.
  prueba::vuelve_igual<Cliente>(
      R"({"id":null,"nombre":"B","empresa":"","contacto":"","telefono":"","correo":"","notas":"","activo":true})",
      cliente_a_json);
  // Values differ from the defaults checked in the next test (hora_hasta 22 against 24, activa
  // false against true), so a member skipped on reading would show. The audios 9, 3, 9 must keep
  // both their order and the repeat.
  prueba::vuelve_igual<Campana>(
      R"({"id":7,"cliente_id":2,"nombre":"Verano","fecha_inicio":"2030-01-05","fecha_fin":"2030-02-01","dias":[1,3,5],"hora_desde":6,"hora_hasta":22,"por_dia":4,"total":100,"posicion":"primero","prioridad":2,"audios":[9,3,9],"activa":false,"notas":"x"})",
      campana_a_json);
  prueba::vuelve_igual<PlantillaCorte>(
      R"({"id":1,"nombre":"Corte","duracion_max_seg":120,"max_comerciales":3,"apertura_id":5,"cierre_id":null,"color":"#e5a50a"})",
      plantilla_corte_a_json);
}

TEST(TextosRegistrosComerciales, LoQueFaltaTomaSuValorYLoMalTipadoSeRechaza) {
  // Only these four members are given; the rest must take defaults that are not all zero, such as
  // hora_hasta 24, prioridad 1 and activa true.
  const json minima = json::parse(R"({"cliente_id":2,"nombre":"N","fecha_inicio":"a","fecha_fin":"b"})");
  EXPECT_EQ(
      a_texto(campana_a_json(minima.get<Campana>())),
      R"({"id":null,"cliente_id":2,"nombre":"N","fecha_inicio":"a","fecha_fin":"b","dias":[],"hora_desde":0,"hora_hasta":24,"por_dia":0,"total":0,"posicion":"cualquiera","prioridad":1,"audios":[],"activa":true,"notas":""})");
  // An explicit null counts as absent: hora_hasta becomes 24, not 0.
  const json nula = json::parse(R"({"cliente_id":2,"nombre":"N","fecha_inicio":"a","fecha_fin":"b","dias":null,"hora_hasta":null})");
  EXPECT_EQ(nula.get<Campana>().hora_hasta, 24);
  EXPECT_TRUE(nula.get<Campana>().dias.empty());

  // In the third case both members are wrong, yet the error must name nombre, which comes first.
  const struct {
    const char* texto;
    const char* error;
  } malos[] = {
      {R"({"empresa":"x"})", "missing field `nombre`"},
      {R"({"nombre":"a","activo":1})", "invalid type: number for field `activo`, expected a boolean"},
      {R"({"nombre":3,"activo":1})", "invalid type: number for field `nombre`, expected a string"},
      {R"("Ana")", "invalid type: string, expected struct Cliente"},
  };
  for (const auto& m : malos) {
    SCOPED_TRACE(m.texto);
    try {
      (void)json::parse(m.texto).get<Cliente>();
      ADD_FAILURE() << "aceptado";
    } catch (const std::exception& e) {
      // A substring match leaves room for other text around the message.
      EXPECT_NE(std::string(e.what()).find(m.error), std::string::npos) << e.what();
    }
  }
  // A fraction inside the list must be refused, not cut to 1.
  EXPECT_THROW((void)json::parse(R"({"cliente_id":1,"nombre":"n","fecha_inicio":"a","fecha_fin":"b","audios":[1.5]})")
                   .get<Campana>(),
               std::exception);
  // Likewise, the string "1" must not be converted to a number.
  EXPECT_THROW((void)json::parse(R"({"cliente_id":1,"nombre":"n","fecha_inicio":"a","fecha_fin":"b","dias":["1"]})")
                   .get<Campana>(),
               std::exception);
}

}  // namespace
}  // namespace orquil

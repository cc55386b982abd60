// Rotation rules: the stored document is trusted only whole, the page's document is checked
// strictly, the save clamps and writes rules and category separations together or not at all.
#include <gtest/gtest.h>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "estacion_fixtura.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil::prueba {
namespace {

// Reads the raw configuration text rather than asking the read command, so a test can tell a
// stored row from defaults filled in on reading. It yields nullopt when no row has been written.
std::optional<std::string> guardado(ContextoPrueba& p) {
  Bd bd = Estacion(*p.ctx).base();
  return leer_config(bd, "reglas_rotacion");
}

// The comparisons are made on serialised text, so the key order and the exact spelling of each
// number matter here as much as the values.
constexpr const char* kDefectos =
    R"({"separacion_cancion_min":180,"separacion_artista_min":30,"separacion_album_min":60,"max_cancion_por_dia":4,"max_artista_por_hora":2,"obligatorias_por_dia":2,"relajar_si_falta":true})";

// Each document is written straight into the configuration, bypassing the save command, and then
// read back through the read command. A document with one unacceptable part yields the full
// defaults, even when its other fields are good.
TEST(ReglasRotacion, LoGuardadoSeLeeEnteroONadaSinLimitar) {
  struct Caso {
    std::optional<std::string> guardado;
    std::string leido;
  };
  // A partial object or array is completed with defaults: [10, 5] fills the first two fields in
  // order and leaves the other five. Values are not clamped on reading, so 99999 and 0 come back
  // as stored. Rejected whole are 180.0 (a float even though integral), a repeated key, text after
  // the closing brace, 9223372036854775808 (one above the int64 maximum) and an array of eight
  // values for seven fields.
  std::vector<Caso> casos = {
      {std::nullopt, kDefectos},
      {"{}", kDefectos},
      {R"({"max_artista_por_hora":0,"otra":"x"})",
       R"({"separacion_cancion_min":180,"separacion_artista_min":30,"separacion_album_min":60,"max_cancion_por_dia":4,"max_artista_por_hora":0,"obligatorias_por_dia":2,"relajar_si_falta":true})"},
      {R"( {"separacion_cancion_min":99999,"relajar_si_falta":false} )",
       R"({"separacion_cancion_min":99999,"separacion_artista_min":30,"separacion_album_min":60,"max_cancion_por_dia":4,"max_artista_por_hora":2,"obligatorias_por_dia":2,"relajar_si_falta":false})"},
      {"[10, 5]",
       R"({"separacion_cancion_min":10,"separacion_artista_min":5,"separacion_album_min":60,"max_cancion_por_dia":4,"max_artista_por_hora":2,"obligatorias_por_dia":2,"relajar_si_falta":true})"},
      {R"({"separacion_cancion_min":180.5,"separacion_artista_min":1})", kDefectos},
      {R"({"separacion_cancion_min":180.0})", kDefectos},
      {R"({"separacion_artista_min":1,"separacion_artista_min":2})", kDefectos},
      {R"({"separacion_artista_min":1} x)", kDefectos},
      {R"({"separacion_artista_min":"1"})", kDefectos},
      {R"({"relajar_si_falta":1})", kDefectos},
      {R"({"max_cancion_por_dia":9223372036854775808})", kDefectos},
      {"[1,2,3,4,5,6,false,8]", kDefectos},
      {"7", kDefectos},
      {"no es json", kDefectos},
  };
  for (const Caso& c : casos) {
    ContextoPrueba p;
    // The nullopt case must write no row at all, which is a different starting point from storing
    // an empty object.
    if (c.guardado) {
      Bd bd = Estacion(*p.ctx).base();
      guardar_config(bd, "reglas_rotacion", *c.guardado);
    }
    EXPECT_EQ(a_texto(p.ok("obtener_reglas_rotacion")), c.leido) << c.guardado.value_or("(sin fila)");
  }
}

// Each value sent lies outside its range, to show both ends of the clamp: -5 rises to 0, while
// 1441, 61 and 51 drop by one to 1440, 60 and 50. The answer, a later read and the stored text
// must agree, so the clamped values are what gets written, not merely what gets shown.
TEST(ReglasRotacion, GuardarLimitaYResponde) {
  ContextoPrueba p;
  json r = p.ok("guardar_reglas_rotacion",
                {{"reglas",
                  {{"separacion_cancion_min", -5},
                   {"separacion_artista_min", 20000},
                   {"separacion_album_min", 1441},
                   {"max_cancion_por_dia", 1000},
                   {"max_artista_por_hora", 61},
                   {"obligatorias_por_dia", 51},
                   {"relajar_si_falta", false}}},
                 {"separaciones", json::array()}});
  std::string esperado =
      R"({"separacion_cancion_min":0,"separacion_artista_min":1440,"separacion_album_min":1440,"max_cancion_por_dia":100,"max_artista_por_hora":60,"obligatorias_por_dia":50,"relajar_si_falta":false})";
  EXPECT_EQ(a_texto(r), esperado);
  EXPECT_EQ(a_texto(p.ok("obtener_reglas_rotacion")), esperado);
  EXPECT_EQ(guardado(p), esperado);
  // The positional form is accepted by the save too. The missing fields come from the defaults and
  // not from the previous save: relajar_si_falta was stored as false above and is true here. The
  // song separation has a higher ceiling than the others, 10080 minutes, which is seven days.
  r = p.ok("guardar_reglas_rotacion", {{"reglas", {20000, 5}}, {"separaciones", json::array()}});
  EXPECT_EQ(r["separacion_cancion_min"], 10080);
  EXPECT_EQ(r["separacion_artista_min"], 5);
  EXPECT_EQ(r["relajar_si_falta"], true);
}

// The same context serves all the cases, so a write made by any of them would still be there for
// the final check.
TEST(ReglasRotacion, ReglasMalEscritasSeRechazanAntesDeGuardar) {
  ContextoPrueba p;
  struct Caso {
    json reglas, separaciones;
    std::string error;
  };
  // The message names the argument at fault, and the reason follows the type found. Both arguments
  // are covered, because a bad separations list must stop the save even when the rules are a valid
  // empty object.
  std::vector<Caso> casos = {
      {{{"separacion_cancion_min", 180.0}}, json::array(),
       "invalid args `reglas` for command `guardar_reglas_rotacion`: invalid type: floating point `180.0`, expected i64"},
      {{{"relajar_si_falta", "si"}}, json::array(),
       "invalid args `reglas` for command `guardar_reglas_rotacion`: invalid type: string \"si\", expected a boolean"},
      {json::array({1, 2, 3, 4, 5, 6, true, 8}), json::array(),
       "invalid args `reglas` for command `guardar_reglas_rotacion`: invalid length 8, expected at most 7 values"},
      {"x", json::array(),
       "invalid args `reglas` for command `guardar_reglas_rotacion`: invalid type: string \"x\", expected struct "
       "ReglasRotacion"},
      {json::object(), json::array({json::array({1, 2, 3})}),
       "invalid args `separaciones` for command `guardar_reglas_rotacion`: invalid length 3, expected a tuple of size 2"},
      {json::object(), json::array({json::array({1, 2.5})}),
       "invalid args `separaciones` for command `guardar_reglas_rotacion`: invalid type: floating point `2.5`, expected "
       "i64"},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(p.error("guardar_reglas_rotacion", {{"reglas", c.reglas}, {"separaciones", c.separaciones}}), c.error);
  // No row exists, so the arguments were refused before the configuration was touched, including
  // in the cases where the rules themselves were valid.
  EXPECT_EQ(guardado(p), std::nullopt);
}

TEST(ReglasRotacion, SeparacionesDeCategoriaJuntoConLasReglas) {
  ContextoPrueba p;
  Estacion e(*p.ctx);
  int64_t a = e.categoria("A"), b = e.categoria("B"), c = e.categoria("C"), d = e.categoria("D");
  // B and D start with the same value, so a null sent for B can be told apart from D, which is
  // left out of the list.
  e.base().ejecutar("UPDATE categorias SET separacion_min = 90 WHERE id IN (?1, ?2)", b, d);
  // Category a appears twice: 0 and then -3, which clamps to 0. The id 424242 matches no category
  // and is passed over without failing the save.
  p.ok("guardar_reglas_rotacion",
       {{"reglas", json::object()},
        {"separaciones", json::array({json::array({a, 0}), json::array({b, nullptr}), json::array({c, 99999}),
                                      json::array({424242, 5}), json::array({a, -3})})}});
  auto bd = e.base();
  auto sep = [&](int64_t id) {
    auto s = bd.consultar("SELECT separacion_min FROM categorias WHERE id = ?1", id);
    s.paso();
    return s.opt_entero(0);
  };
  // Zero and NULL are distinct results: 0 is a stored separation of no minutes, while the null
  // sent for B removes its 90 and leaves the column empty.
  EXPECT_EQ(sep(a), 0);
  EXPECT_EQ(sep(b), std::nullopt);
  EXPECT_EQ(sep(c), 10080);
  EXPECT_EQ(sep(d), 90);  // not sent: unchanged
}

// Category A comes before B in the list, so its update can already have run when B's fails. The
// comparison then shows that the earlier work is undone as well.
TEST(ReglasRotacion, UnFalloDejaReglasYSeparacionesComoEstaban) {
  ContextoPrueba p;
  Estacion e(*p.ctx);
  int64_t a = e.categoria("A"), b = e.categoria("B");
  // Saves a non-default value first, so that the rollback has something to return to: 100 must
  // survive, neither the 5 of the failed save nor the default 180.
  p.ok("guardar_reglas_rotacion", {{"reglas", {{"separacion_cancion_min", 100}}}, {"separaciones", json::array()}});
  e.fallar_si("categorias", "UPDATE", "NEW.nombre = 'B'", "no se puede");
  // Taken after the failure rule is installed and before the failing save. Dumping both tables
  // catches a change in either half of the operation.
  std::string antes = e.volcado("categorias") + e.volcado("configuracion");
  EXPECT_EQ(p.error("guardar_reglas_rotacion",
                    {{"reglas", {{"separacion_cancion_min", 5}}},
                     {"separaciones", json::array({json::array({a, 40}), json::array({b, 50})})}}),
            "no se puede");
  EXPECT_EQ(e.volcado("categorias") + e.volcado("configuracion"), antes);
}

}  // namespace
}  // namespace orquil::prueba

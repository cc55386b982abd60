/*
 * Drives the settings commands by name through a ContextoPrueba made anew in each test, so nothing
 * stored by one test is seen by another. One pair of commands reads and writes keys from a fixed
 * list; the other keeps a single JSON text. A write is judged by reading it back, so each
 * expectation rests on the calls before it.
 */
#include "apoyo.hpp"

namespace orquil::prueba {

TEST(Config, ClaveDeLaListaNuncaEscritaEsNull) {
  ContextoPrueba p;
  EXPECT_EQ(p.ok("obtener_config_app", {{"clave", "botonera"}}), json(nullptr));
}

TEST(Config, ClavesFueraDeLaListaSeRechazanAunqueExistan) {
  ContextoPrueba p;
  p.ok("obtener_config_app", {{"clave", "log_auto"}});  // creates the file and the seeding flag
  // "Botonera" and "botonera " differ from the accepted key only by a capital or a trailing space:
  // the match must be exact.
  for (const char* clave : {"reglas_rotacion", "Botonera", "categorias_sembradas", "botonera "}) {
    EXPECT_EQ(p.error("obtener_config_app", {{"clave", clave}}), "Clave de configuración no permitida") << clave;
    EXPECT_EQ(p.error("guardar_config_app", {{"clave", clave}, {"valor", "x"}}),
              "Clave de configuración no permitida");
  }
}

TEST(Config, TextoVacioEsUnValorYElUltimoGana) {
  ContextoPrueba p;
  p.ok("guardar_config_app", {{"clave", "botonera"}, {"valor", ""}});
  EXPECT_EQ(p.ok("obtener_config_app", {{"clave", "botonera"}}), json(""));
  p.ok("guardar_config_app", {{"clave", "botonera"}, {"valor", "uno"}});
  p.ok("guardar_config_app", {{"clave", "botonera"}, {"valor", " dos "}});
  EXPECT_EQ(p.ok("obtener_config_app", {{"clave", "botonera"}}), json(" dos "));
}

TEST(Config, PisadoresAceptaCualquierJsonCompletoYGuardaElTextoTalCual) {
  ContextoPrueba p;
  EXPECT_EQ(p.ok("obtener_config_pisadores"), json(nullptr));
  for (const char* valido : {"null", "[]", " {\"a\": 1} ", "\"x\"", "3.5"}) {
    p.ok("guardar_config_pisadores", {{"valor", valido}});
    // json(valido) is a JSON string holding the text, not the parsed value, so the spaces around
    // {"a": 1} must survive.
    EXPECT_EQ(p.ok("obtener_config_pisadores"), json(valido));
  }
  for (const char* invalido : {"", "{", "{} otra", "[1,]"}) {
    auto e = p.error("guardar_config_pisadores", {{"valor", invalido}});
    EXPECT_EQ(e.rfind("Configuración inválida: ", 0), 0u) << e;
  }
  // "3.5" was the last accepted text; four refused writes must not have replaced it.
  EXPECT_EQ(p.ok("obtener_config_pisadores"), json("3.5"));
}

}  // namespace orquil::prueba

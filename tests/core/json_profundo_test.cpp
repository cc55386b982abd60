// A document nested deeper than any the program writes is refused before a tree is built from it,
// wherever it comes from: a command's arguments on any transport, or a stored setting.
#include "apoyo.hpp"
#include "core/json.hpp"

namespace orquil::prueba {
namespace {

// An object whose first member is a list `listas` deep, followed by another member: a tree built
// from it was copied level by level when the second member was added, and 60,000 levels overflowed
// the stack. It has `listas` + 1 levels.
std::string anidado(int listas) {
  return R"({"a":)" + std::string(listas, '[') + std::string(listas, ']') + R"(,"b":1})";
}

const std::string kDemasiadoProfundo = "tiene más de 512 niveles de listas u objetos anidados";

}  // namespace

TEST(JsonProfundo, SeLeeHasta512NivelesYSeRechazaMasAlla) {
  for (auto leer : {parsear_json, parsear_json_estricto}) {
    auto r = leer(anidado(511));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["b"], 1);
    for (int listas : {512, 60000}) {
      r = leer(anidado(listas));
      ASSERT_FALSE(r.ok()) << listas;
      EXPECT_EQ(r.error(), kDemasiadoProfundo);
    }
    // Brackets inside a text are characters, not levels.
    const std::string texto = R"({"t":"\")" + std::string(3000, '[') + R"(","u":[1]})";
    r = leer(texto);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["t"].get<std::string>().size(), 3001u);
  }
}

TEST(JsonProfundo, UnArgumentoProfundoSeRechazaEnLaLineaDeComandoYEnElServidor) {
  CarpetaTemporal datos;
  auto r = ProcesoComando(datos / "datos", "obtener_config_app", anidado(60000)).terminar();
  EXPECT_EQ(r.senal, 0);
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.error, "JSON inválido: " + kDemasiadoProfundo);

  ServidorPrueba s;
  auto c = s.cliente();
  auto respuesta =
      c->Post("/api/cmd/obtener_config_app", {{"X-Orquil-Token", s.token}}, anidado(60000), "application/json");
  ASSERT_TRUE(respuesta);
  EXPECT_EQ(json::parse(respuesta->body), json({{"ok", false}, {"error", "JSON inválido: " + kDemasiadoProfundo}}));
  // The server is still there for the next request.
  EXPECT_EQ(s.comando("obtener_config_app", {{"clave", "botonera"}}), json({{"ok", true}, {"valor", nullptr}}));
}

// Every later read of such a setting crashed, restarts included; it now reads as a damaged document
// does: its defaults. Each command below runs in a new process, as after a restart.
TEST(JsonProfundo, UnAjusteGuardadoDemasiadoProfundoSeLeeComoDanado) {
  CarpetaTemporal carpeta;
  const auto limpio = carpeta / "limpio";
  const auto datos = carpeta / "datos";
  // Keys are looked for in a config folder of the test's own.
  const std::vector<std::pair<std::string, std::string>> entorno = {{"XDG_CONFIG_HOME", (carpeta / "config").string()}};
  for (const char* clave : {"voz_config", "ia_proveedor"}) {
    auto g = correr_comando(datos, "guardar_config_app", {{"clave", clave}, {"valor", anidado(60000)}}, entorno);
    ASSERT_EQ(g.codigo, 0) << g.error;
  }
  for (const char* comando : {"estado_voz", "probar_ia"}) {
    SCOPED_TRACE(comando);
    const auto esperado = correr_comando(limpio, comando, json::object(), entorno);
    const auto r = correr_comando(datos, comando, json::object(), entorno);
    EXPECT_EQ(r.senal, 0);
    EXPECT_EQ(r.codigo, esperado.codigo);
    EXPECT_EQ(r.salida, esperado.salida);
    EXPECT_EQ(r.error, esperado.error);
  }
}

}  // namespace orquil::prueba

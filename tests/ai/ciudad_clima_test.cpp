#include "apoyo.hpp"
#include "core/base.hpp"

namespace orquil::prueba {

TEST(CiudadClima, AntesDeGuardarResponde_TextoVacio_NoError) {
  ContextoPrueba p;
  EXPECT_EQ(p.ok("obtener_ciudad_clima"), json(""));
}

// Whatever is typed is stored trimmed and read back as stored; blanks become "" (no weather card).
TEST(CiudadClima, GuardaRecortadoYLoDevuelveTalCual) {
  struct Caso {
    const char* escrito;
    const char* guardado;
  } casos[] = {
      {"  Santo Domingo, RD \t", "Santo Domingo, RD"},
      {"Lima", "Lima"},
      {" \u00a0 \n", ""},
      {"", ""},
      {"\u00a0Bogotá, Colombia\u2003", "Bogotá, Colombia"},
  };
  ContextoPrueba p;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.escrito);
    EXPECT_EQ(p.ok("guardar_ciudad_clima", {{"valor", c.escrito}}), json(nullptr));
    EXPECT_EQ(p.ok("obtener_ciudad_clima"), json(c.guardado));
  }
}

TEST(CiudadClima, ElValorEsObligatorioYDeTexto) {
  ContextoPrueba p;
  EXPECT_NE(p.error("guardar_ciudad_clima").find("valor"), std::string::npos);
  EXPECT_NE(p.error("guardar_ciudad_clima", {{"valor", 5}}).find("valor"), std::string::npos);
  EXPECT_EQ(p.ok("obtener_ciudad_clima"), json(""));
}

// The city survives the connection: another context on the same data folder reads it.
TEST(CiudadClima, QuedaEnLaBase) {
  ContextoPrueba p;
  p.ok("guardar_ciudad_clima", {{"valor", " Quito "}});
  auto bd = abrir_base(*p.ctx);
  ASSERT_TRUE(bd.ok());
  EXPECT_EQ(leer_config(*bd, "ciudad_clima"), std::optional<std::string>("Quito"));
}

}  // namespace orquil::prueba

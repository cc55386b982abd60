/*
 * Drives the commands that publish and read the on-air state, checking both what a read returns
 * and which events went out. A page must first hold the lease, through renovar_control or
 * tomar_control. An accepted publish then replaces the stored state and emits one event carrying
 * it, while a refused one changes neither.
 */
#include "apoyo.hpp"

namespace orquil::prueba {

namespace {
// Keeps the payloads of on-air events in recorded order, so comparing whole vectors also catches
// an extra or repeated publish.
std::vector<json> publicados(const EmisorGrabador& e) {
  std::vector<json> v;
  for (const auto& ev : e.eventos())
    if (ev.nombre == "orquil://al-aire") v.push_back(ev.carga);
  return v;
}
}  // namespace

// Only the page that holds the lease speaks for the station; the others read what it said.
TEST(AlAire, SoloElTitularPublicaYLasDemasLoLeen) {
  ContextoPrueba p;
  EXPECT_EQ(p.ok("obtener_al_aire"), json(nullptr));
  EXPECT_NE(p.error("publicar_al_aire", {{"paginaId", "A"}, {"estado", {{"modo", "automatico"}}}}).find("toma el control"),
            std::string::npos);  // nobody holds the lease yet

  p.ok("renovar_control", {{"paginaId", "A"}});
  json estado = {{"modo", "automatico"}, {"filaActual", 7}};
  EXPECT_EQ(p.ok("publicar_al_aire", {{"paginaId", "A"}, {"estado", estado}}), json(nullptr));
  EXPECT_EQ(p.ok("obtener_al_aire"), estado);

  p.error("publicar_al_aire", {{"paginaId", "B"}, {"estado", {{"modo", "manual"}}}});
  EXPECT_EQ(p.ok("obtener_al_aire"), estado);
  EXPECT_EQ(publicados(*p.eventos), std::vector<json>{estado});

  // B takes over: from now on A is the one refused.
  p.ok("tomar_control", {{"paginaId", "B"}});
  json deB = {{"modo", "manual"}};
  p.ok("publicar_al_aire", {{"paginaId", "B"}, {"estado", deB}});
  p.error("publicar_al_aire", {{"paginaId", "A"}, {"estado", estado}});
  EXPECT_EQ(p.ok("obtener_al_aire"), deB);
  EXPECT_EQ(publicados(*p.eventos), (std::vector<json>{estado, deB}));
}

TEST(AlAire, ElEstadoEsUnObjetoDeTamanoRazonable) {
  ContextoPrueba p;
  // A holds the lease, so each refusal below is due to the state itself: an array, a bare string,
  // and an object holding 70 * 1024 = 71,680 characters.
  p.ok("renovar_control", {{"paginaId", "A"}});
  struct Caso {
    const char* nombre;
    json estado;
  } casos[] = {
      {"lista", json::array({1, 2})},
      {"texto", "automatico"},
      {"enorme", {{"relleno", std::string(70 * 1024, 'x')}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    p.error("publicar_al_aire", {{"paginaId", "A"}, {"estado", c.estado}});
  }
  EXPECT_EQ(p.ok("obtener_al_aire"), json(nullptr));
  EXPECT_TRUE(publicados(*p.eventos).empty());
}

}  // namespace orquil::prueba

// Pages learn of changes they did not make: a command tagged in the table announces what it
// changed once it has succeeded, and never when it failed.
#include "apoyo.hpp"

namespace orquil::prueba {

namespace {
std::vector<std::string> cambios(const EmisorGrabador& e) {
  std::vector<std::string> v;
  for (const auto& ev : e.eventos())
    if (ev.nombre == "orquil://cambio") v.push_back(ev.carga.at("que").get<std::string>());
  return v;
}
}  // namespace

TEST(Cambios, SoloLoQueSalioBienSeAnuncia) {
  ContextoPrueba p;
  p.ctx->tabla().registrar("prueba_cambia", TipoComando::Sincrono, {arg::booleano("bien")},
                           [](const Args& a, Contexto&) -> Resultado<json> {
                             if (!a.booleano(0)) return fallo("no");
                             return json(nullptr);
                           });
  p.ctx->tabla().registrar("prueba_no_marcado", TipoComando::Asincrono, {},
                           [](const Args&, Contexto&) -> Resultado<json> { return json(nullptr); });
  p.ctx->tabla().marcar_cambio({"prueba_cambia"}, "listas");
  p.error("prueba_cambia", {{"bien", false}});
  p.error("prueba_cambia", {{"bien", "sí"}});  // refused before the handler
  p.ok("prueba_no_marcado");
  EXPECT_TRUE(cambios(*p.eventos).empty());
  p.ok("prueba_cambia", {{"bien", true}});
  EXPECT_TRUE(esperar([&] { return cambios(*p.eventos) == std::vector<std::string>{"listas"}; }));
  EXPECT_THROW(p.ctx->tabla().marcar_cambio({"no_existe"}, "pauta"), std::logic_error);
}

// The running order edited through any command reaches every page.
TEST(Cambios, LasEdicionesDeLaPautaSeAnuncian) {
  ContextoPrueba p;
  json fila = {{"hora", "10:00:00"}, {"titulo", "Noticias"}, {"artista", ""}, {"categoria", "Programa"},
               {"tipo", "manual"},    {"modoTransicion", "esperar_fin"}};
  p.ok("crear_item_pauta", fila);
  auto filas = p.ok("obtener_pauta");
  ASSERT_EQ(filas.size(), 1u);
  p.ok("aplicar_cambios_pauta", {{"eliminar", {filas[0].at("id")}}, {"horas", json::array()}, {"nuevos", json::array()}});
  EXPECT_TRUE(esperar([&] { return cambios(*p.eventos) == std::vector<std::string>{"pauta", "pauta"}; }));
}

}  // namespace orquil::prueba

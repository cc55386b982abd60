// Commands kept to the one-command mode: the page's transports refuse them.
#include "apoyo.hpp"
#include "core/base.hpp"

namespace orquil::prueba {
namespace {

const std::string kSoloTerminal =
    "El token de instalación no se guarda desde la página: se guarda en la terminal con orquil --comando "
    "guardar_token_credito '{\"valor\":\"…\"}'";

int64_t tokens_guardados(const std::filesystem::path& datos) {
  auto bd = abrir_base(datos);
  if (!bd) throw std::runtime_error(bd.error());
  auto s = bd->preparar("SELECT count(*) FROM configuracion WHERE clave = 'credito_token'");
  s.paso();
  return s.entero(0);
}

}  // namespace

// The installation token spends the maker's paid credit: anyone who reaches the server's address
// (or a page that was made to call it) must not be able to set it.
TEST(SoloLineaDeComando, ElTokenDeCreditoSeGuardaDesdeLaTerminalYNoPorElServidor) {
  CarpetaTemporal config;
  const std::vector<std::pair<std::string, std::string>> entorno = {{"XDG_CONFIG_HOME", config.ruta().string()}};
  ServidorPrueba s(entorno);
  const auto datos = s.carpeta / "datos";
  EXPECT_EQ(s.comando("guardar_token_credito", {{"valor", "tok"}}), json({{"ok", false}, {"error", kSoloTerminal}}));
  EXPECT_EQ(tokens_guardados(datos), 0);

  auto r = correr_comando(datos, "guardar_token_credito", {{"valor", "tok"}}, entorno);
  EXPECT_EQ(r.codigo, 0) << r.error;
  EXPECT_EQ(tokens_guardados(datos), 1);
}

// The window's bridge hands every command to the same dispatcher as this context does.
TEST(SoloLineaDeComando, FueraDeLaTerminalNingunTransporteLoEjecuta) {
  ContextoPrueba c;
  // Were it run, its sealing key would go to a folder of this test's own.
  const char* antes = std::getenv("XDG_CONFIG_HOME");
  const std::string guardado = antes ? antes : "";
  setenv("XDG_CONFIG_HOME", (c.carpeta / "config").c_str(), 1);
  EXPECT_EQ(c.error("guardar_token_credito", {{"valor", "tok"}}), kSoloTerminal);
  EXPECT_EQ(tokens_guardados(c.ctx->carpeta_datos()), 0);
  if (antes) setenv("XDG_CONFIG_HOME", guardado.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

// A whole day's log is longer than one argument may be: the arguments come on standard input.
TEST(LineaDeComando, LosArgumentosPorLaEntradaEstandar) {
  CarpetaTemporal carpeta;
  json items = json::array();
  for (int i = 0; i < 1500; ++i)
    items.push_back({{"hora", ""}, {"bloque_hora", i / 60}, {"titulo", "Tema " + std::to_string(i) + std::string(100, 'x')},
                     {"artista", "Ana"}, {"categoria", "Música"}, {"tipo", "cancion"}, {"duracion", 57.5}});
  const std::string args = json({{"fecha", "2031-05-06"}, {"items", items}}).dump();
  ASSERT_GT(args.size(), 131072u);  // past what one argument may hold

  auto r = ProcesoComando(carpeta.ruta(), "guardar_log_final", "-", {}, args).terminar();
  ASSERT_EQ(r.codigo, 0) << r.error;
  EXPECT_EQ(json::parse(r.salida)["items"].size(), 1500u);
  auto bd = abrir_base(carpeta.ruta());
  ASSERT_TRUE(bd.ok());
  auto s = bd->consultar("SELECT json_array_length(items) FROM logs_finales WHERE fecha = '2031-05-06'");
  ASSERT_TRUE(s.paso());
  EXPECT_EQ(s.entero(0), 1500);

  // Bad text on the input is refused as on the command line; nothing on it is no arguments.
  r = ProcesoComando(carpeta.ruta(), "obtener_log_final", "-", {}, std::string("{\"fecha\":")).terminar();
  EXPECT_EQ(r.codigo, 1);
  EXPECT_TRUE(r.error.starts_with("JSON inválido")) << r.error;
  r = ProcesoComando(carpeta.ruta(), "listar_logs_finales", "-", {}, std::string()).terminar();
  EXPECT_EQ(r.codigo, 0) << r.error;
  EXPECT_EQ(json::parse(r.salida).size(), 1u);
}

}  // namespace orquil::prueba

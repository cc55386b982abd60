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

}  // namespace orquil::prueba

// The server's access token outlives a run, sealed in the data folder and readable by its user only;
// a new one, asked for, ends the old one's access.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "apoyo.hpp"
#include "config_de_prueba.hpp"
#include "shell/token_servidor.hpp"

namespace orquil::prueba {

namespace {
std::string leer(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}
}  // namespace

TEST(TokenServidor, SeGuardaSelladoSoloParaSuUsuarioYSeUsaDeNuevo) {
  CarpetaTemporal dir;
  const auto datos = dir / "datos";
  testing::internal::CaptureStderr();
  auto a = token_del_servidor(datos, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a first token is nothing to tell";
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->size(), 48u);
  const auto archivo = datos / kArchivoTokenServidor;
  struct stat st {};
  ASSERT_EQ(::stat(archivo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string guardado = leer(archivo);
  EXPECT_EQ(guardado.rfind("sellada:", 0), 0u);
  EXPECT_EQ(guardado.find(*a), std::string::npos) << "the token is stored sealed, never in the clear";
  // The next start uses it again.
  EXPECT_EQ(*token_del_servidor(datos, false), *a);
  // A new one when asked for, and that one from then on.
  auto b = token_del_servidor(datos, true);
  ASSERT_TRUE(b);
  EXPECT_NE(*b, *a);
  EXPECT_EQ(*token_del_servidor(datos, false), *b);
  // A file that does not open (damaged, or sealed with another key) gives a new token, kept.
  // It is said: every page left open must enter again.
  std::ofstream(archivo, std::ios::trunc) << "sellada:sodium:basura\n";
  testing::internal::CaptureStderr();
  auto c = token_del_servidor(datos, false);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("El permiso de acceso guardado no se pudo leer"), std::string::npos);
  ASSERT_TRUE(c);
  EXPECT_NE(*c, *b);
  EXPECT_EQ(*token_del_servidor(datos, false), *c);
}

// The real program restarted on the same data folder: a page holding the old token (its cookie or
// header) goes on; started with --token-nuevo, the old token is refused (403) and the new one works.
TEST(TokenServidor, UnReinicioConservaElPermisoYUnoNuevoCierraElViejo) {
  CarpetaTemporal dir;
  const std::vector<std::pair<std::string, std::string>> entorno = {
      {"ORQUIL_DATOS", (dir / "datos").string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}};
  std::string viejo;
  {
    ServidorPrueba s(entorno);
    viejo = s.token;
    EXPECT_EQ(s.comando("estado_control")["ok"], true);
  }
  {
    ServidorPrueba s(entorno);
    EXPECT_EQ(s.token, viejo);
    EXPECT_EQ(s.comando("estado_control")["ok"], true);
  }
  ServidorPrueba s(entorno, {}, {"--token-nuevo"});
  EXPECT_NE(s.token, viejo);
  auto c = s.cliente();
  auto r = c->Post("/api/cmd/estado_control", {{"X-Orquil-Token", viejo}}, "{}", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  auto e = c->Get("/api/events", {{"Cookie", "orquil_token=" + viejo}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, 403);
  EXPECT_EQ(s.comando("estado_control")["ok"], true);
}

}  // namespace orquil::prueba

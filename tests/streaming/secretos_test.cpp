// Stream passwords and the panel token are sealed inside the page's documents on disk and come
// back to the page exactly as it wrote them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/sellado.hpp"
#include "binario_prueba.hpp"

namespace orquil::prueba {
namespace {

std::string bytes_de_carpeta(const std::filesystem::path& carpeta) {
  std::string todo;
  for (auto& e : std::filesystem::directory_iterator(carpeta)) {
    std::ifstream f(e.path(), std::ios::binary);
    todo.append(std::istreambuf_iterator<char>(f), {});
  }
  return todo;
}

std::string guardado(ContextoPrueba& p, const std::string& clave) {
  auto bd = abrir_base(*p.ctx).valor();
  return leer_config(bd, clave).value_or("");
}

TEST(SecretosStreaming, IdaYVueltaSinClavesEnElDisco) {
  ContextoPrueba p;
  struct Caso {
    const char* clave;
    json documento;
    std::vector<std::string> secretos;
  } casos[] = {
      {"streaming_config",
       json::array({json{{"id", "a"}, {"servidor", "s"}, {"clave", "Pássw0rd-Uno"}},
                    json{{"id", "b"}, {"clave", ""}}, json{{"id", "c"}, {"clave", "otra-clave-dos"}}}),
       {"Pássw0rd-Uno", "otra-clave-dos"}},
      {"streaming_config", json{{"servidor", "s"}, {"clave", "clave-antigua-sola"}}, {"clave-antigua-sola"}},
      {"kadu_sesion", json{{"token", "tok-secreto-123"}, {"cliente", {{"nombre", "Ana"}}}}, {"tok-secreto-123"}},
  };
  for (auto& c : casos) {
    ASSERT_EQ(p.ok("guardar_config_app", {{"clave", c.clave}, {"valor", c.documento.dump()}}), json(nullptr));
    auto leido = p.ok("obtener_config_app", {{"clave", c.clave}});
    ASSERT_TRUE(leido.is_string());
    EXPECT_EQ(json::parse(leido.get<std::string>()), c.documento);
    std::string en_disco = guardado(p, c.clave);
    EXPECT_NE(en_disco.find("sellada:sodium:"), std::string::npos) << en_disco;
    for (auto& s : c.secretos) {
      EXPECT_EQ(en_disco.find(s), std::string::npos) << s;
      EXPECT_EQ(bytes_de_carpeta(p.carpeta / "datos").find(s), std::string::npos) << s;
    }
  }
  // Other documents and text that is not JSON pass unchanged.
  p.ok("guardar_config_app", {{"clave", "botonera"}, {"valor", R"({"clave":"no-es-secreto"})"}});
  EXPECT_EQ(guardado(p, "botonera"), R"({"clave":"no-es-secreto"})");
  p.ok("guardar_config_app", {{"clave", "streaming_config"}, {"valor", "no es json"}});
  EXPECT_EQ(p.ok("obtener_config_app", {{"clave", "streaming_config"}}), "no es json");
}

TEST(SecretosStreaming, ValoresQueNoAbrenSeLeenVacios) {
  ContextoPrueba p;
  auto otra_clave = sellar_con_clave(ClaveSellado(), "x");  // a zero key: not this installation's
  {
    auto bd = abrir_base(*p.ctx).valor();
    json viejo = json::array({json{{"id", "plano"}, {"clave", "de-antes"}},
                              json{{"id", "roto"}, {"clave", "sellada:sodium:AAAA"}},
                              json{{"id", "windows"}, {"clave", "sellada:dpapi:AQAAANCM"}},
                              json{{"id", "dpapi"}, {"clave", "dpapi:AQAAANCM"}},
                              json{{"id", "ajena"}, {"clave", "sellada:" + otra_clave.valor()}}});
    guardar_config(bd, "streaming_config", viejo.dump());
  }
  auto leido = json::parse(p.ok("obtener_config_app", {{"clave", "streaming_config"}}).get<std::string>());
  std::vector<std::string> claves;
  for (auto& c : leido) claves.push_back(c["clave"]);
  EXPECT_EQ(claves, (std::vector<std::string>{"de-antes", "", "", "", ""}));
}

TEST(SecretosStreaming, SinClaveUsableNoSeGuardaNada) {
  CarpetaTemporal config, datos;
  std::filesystem::create_directories(config / "com.talleresondia.orquil");
  ::chmod((config / "com.talleresondia.orquil").c_str(), 0700);
  {
    std::ofstream f(config / "com.talleresondia.orquil" / "clave-sellado");
    f << "corta";
  }
  ::chmod((config / "com.talleresondia.orquil" / "clave-sellado").c_str(), 0600);
  std::string valor = json::array({json{{"clave", "nunca-en-claro"}}}).dump();
  std::string args = json{{"clave", "streaming_config"}, {"valor", valor}}.dump();
  std::string orden = "XDG_CONFIG_HOME='" + config.ruta().string() + "' ORQUIL_DATOS='" + datos.ruta().string() +
                      "' '" + ORQUIL_BINARIO + "' --comando guardar_config_app '" + args + "' 2>&1";
  FILE* f = popen(orden.c_str(), "r");
  std::string salida;
  char b[512];
  while (fgets(b, sizeof b, f)) salida += b;
  int rc = pclose(f);
  EXPECT_NE(WEXITSTATUS(rc), 0) << salida;
  EXPECT_EQ(salida.find("nunca-en-claro"), std::string::npos);
  EXPECT_FALSE(salida.empty());
  if (std::filesystem::exists(datos / "orquil.db")) {
    auto bd = abrir_base(datos.ruta()).valor();
    EXPECT_FALSE(leer_config(bd, "streaming_config").has_value());
    EXPECT_EQ(bytes_de_carpeta(datos.ruta()).find("nunca-en-claro"), std::string::npos);
  }
}

}  // namespace
}  // namespace orquil::prueba

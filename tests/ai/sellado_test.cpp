#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "apoyo.hpp"
#include "core/base.hpp"
#include "core/sellado.hpp"

namespace orquil::prueba {
namespace {

std::string leer_bytes(const std::filesystem::path& ruta) {
  std::ifstream f(ruta, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void escribir_bytes(const std::filesystem::path& ruta, const std::string& bytes, mode_t modo) {
  {
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  chmod(ruta.c_str(), modo);
}

std::string bytes_de(const ClaveSellado& c) {
  return std::string(reinterpret_cast<const char*>(c.bytes()), ClaveSellado::kBytes);
}

// Every byte that the database keeps on disk: the main file and its write-ahead log.
std::string disco_de_la_base(const std::filesystem::path& datos) {
  return leer_bytes(datos / "orquil.db") + leer_bytes(datos / "orquil.db-wal");
}

struct BaseSellada : ::testing::Test {
  CarpetaTemporal carpeta;
  Bd bd = abrir_base(carpeta / "datos").valor();
  std::string guardado(const std::string& clave) { return leer_config(bd, clave).value_or("<sin fila>"); }
};

TEST_F(BaseSellada, UnSecretoGuardadoSeLeeYNoQuedaEnClaroEnElDisco) {
  const std::string secreto = "sk-ant-secreto-muy-largo-0123456789";
  ASSERT_TRUE(guardar_clave_sellada(bd, "anthropic_api_key", secreto).ok());
  EXPECT_EQ(leer_clave_sellada(bd, "anthropic_api_key"), secreto);
  const auto texto = guardado("anthropic_api_key");
  EXPECT_EQ(texto.rfind("sellada:sodium:", 0), 0u) << texto;
  EXPECT_EQ(disco_de_la_base(carpeta / "datos").find(secreto), std::string::npos);

  // A key file beside the database would defeat the purpose.
  EXPECT_FALSE(std::filesystem::exists(carpeta / "datos" / "clave-sellado"));
  EXPECT_TRUE(std::filesystem::exists(carpeta_clave_sellado() / "clave-sellado"));

  ASSERT_TRUE(guardar_clave_sellada(bd, "anthropic_api_key", "").ok());
  EXPECT_EQ(guardado("anthropic_api_key"), "");
  EXPECT_EQ(leer_clave_sellada(bd, "anthropic_api_key"), std::nullopt);
}

TEST_F(BaseSellada, DosSelladosDelMismoSecretoDifierenYAmbosAbren) {
  auto a = sellar_texto("abc"), b = sellar_texto("abc");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(abrir_texto_sellado(*a), "abc");
  EXPECT_EQ(abrir_texto_sellado(*b), "abc");
}

TEST_F(BaseSellada, ValoresGuardadosSeLeenSegunSuForma) {
  auto sellado = sellar_texto("clave");
  ASSERT_TRUE(sellado.ok());
  std::string alterado = *sellado;
  alterado[alterado.size() - 3] = alterado[alterado.size() - 3] == 'A' ? 'B' : 'A';

  struct Caso {
    std::string guardado;
    std::optional<std::string> leido;
    bool resellado;  // the row now holds a "sodium:" form of the secret
  };
  const Caso casos[] = {
      {"  abc  ", "abc", true},                       // plain, from an older version
      {"sellada:raw:YWJj", "abc", true},              // only encoded: sealed on read
      {"sellada:raw:YWI=", "ab", true},               // padding accepted
      {"sellada:raw: YWJj ", "abc", true},            // blanks around the base64
      {"sellada:raw:ICAg", std::nullopt, false},      // three spaces
      {"sellada:raw:_w", std::nullopt, false},        // 0xFF: not UTF-8
      {"sellada:dpapi:AQAAANCMnd8", std::nullopt, false},
      {"sellada:otra:YWJj", std::nullopt, false},
      {"sellada:sodium:%%%", std::nullopt, false},
      {"sellada:sodium:YWJj", std::nullopt, false},  // too short to hold a nonce
      {alterado, std::nullopt, false},
      {"   ", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : casos) {
    guardar_config(bd, "ia_key_openai", c.guardado);
    EXPECT_EQ(leer_clave_sellada(bd, "ia_key_openai"), c.leido) << c.guardado;
    const auto ahora = guardado("ia_key_openai");
    if (c.resellado) {
      EXPECT_EQ(ahora.rfind("sellada:sodium:", 0), 0u) << c.guardado;
      EXPECT_EQ(abrir_texto_sellado(ahora), c.leido) << c.guardado;
      EXPECT_EQ(leer_clave_sellada(bd, "ia_key_openai"), c.leido) << c.guardado;
    } else {
      EXPECT_EQ(ahora, c.guardado) << "a value that does not open is left as it was";
    }
  }
  EXPECT_EQ(leer_clave_sellada(bd, "clave_que_no_existe"), std::nullopt);
}

TEST(ClaveSellado, OtraClaveNoAbreLoSellado) {
  CarpetaTemporal a, b;
  auto ka = cargar_o_crear_clave(a / "orquil");
  auto kb = cargar_o_crear_clave(b / "orquil");
  ASSERT_TRUE(ka.ok() && kb.ok()) << (ka ? kb.error() : ka.error());
  EXPECT_NE(bytes_de(*ka), bytes_de(*kb));
  auto s = sellar_con_clave(*ka, "secreto");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(abrir_con_clave(&*ka, *s), "secreto");
  EXPECT_EQ(abrir_con_clave(&*kb, *s), std::nullopt);
  EXPECT_EQ(abrir_con_clave(nullptr, *s), std::nullopt);
}

TEST(ClaveSellado, SeCreaUnaVezConPermisosPrivadosYSeReutiliza) {
  CarpetaTemporal raiz;
  const auto carpeta = raiz / "config" / "com.talleresondia.orquil";
  auto k1 = cargar_o_crear_clave(carpeta);
  ASSERT_TRUE(k1.ok()) << k1.error();
  struct stat st {};
  ASSERT_EQ(stat(carpeta.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((carpeta / "clave-sellado").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  auto k2 = cargar_o_crear_clave(carpeta);
  ASSERT_TRUE(k2.ok());
  EXPECT_EQ(bytes_de(*k1), bytes_de(*k2));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(carpeta), {}), 1);
}

TEST(ClaveSellado, UnArchivoDeClaveDudosoSeRechazaSinTocarlo) {
  struct Caso {
    const char* nombre;
    std::string bytes;
    mode_t modo;
    bool enlace;
    const char* problema;
  };
  const Caso casos[] = {
      {"legible por otros", std::string(32, 'k'), 0644, false, "permisos 644"},
      {"corta", std::string(31, 'k'), 0600, false, "31 bytes"},
      {"larga", std::string(33, 'k'), 0600, false, "33 bytes"},
      {"vacía", std::string(), 0600, false, "0 bytes"},
      {"enlace simbólico", std::string(32, 'k'), 0600, true, "enlace simbólico"},
  };
  for (const auto& c : casos) {
    CarpetaTemporal raiz;
    const auto carpeta = raiz / "orquil";
    std::filesystem::create_directory(carpeta);
    const auto ruta = carpeta / "clave-sellado";
    const auto destino = c.enlace ? raiz / "otra-clave" : ruta;
    escribir_bytes(destino, c.bytes, c.modo);
    if (c.enlace) std::filesystem::create_symlink(destino, ruta);

    auto k = cargar_o_crear_clave(carpeta);
    ASSERT_FALSE(k.ok()) << c.nombre;
    EXPECT_NE(k.error().find(ruta.string()), std::string::npos) << k.error();
    EXPECT_NE(k.error().find(c.problema), std::string::npos) << k.error();
    EXPECT_EQ(leer_bytes(destino), c.bytes) << c.nombre;
    EXPECT_EQ(std::filesystem::is_symlink(ruta), c.enlace) << c.nombre;
  }
}

TEST(ClaveSellado, PrimerUsoSimultaneoDeDosHilosYUnProcesoDaUnaSolaClave) {
  CarpetaTemporal raiz;
  const auto carpeta = raiz / "orquil";
  int tubo[2];
  ASSERT_EQ(pipe(tubo), 0);
  pid_t hijo = fork();
  if (hijo == 0) {
    close(tubo[0]);
    auto k = cargar_o_crear_clave(carpeta);
    std::string b = k ? bytes_de(*k) : std::string();
    _exit(write(tubo[1], b.data(), b.size()) == static_cast<ssize_t>(b.size()) && k ? 0 : 1);
  }
  close(tubo[1]);
  std::string en_hilos[2];
  std::thread h1([&] {
    auto k = cargar_o_crear_clave(carpeta);
    if (k) en_hilos[0] = bytes_de(*k);
  });
  std::thread h2([&] {
    auto k = cargar_o_crear_clave(carpeta);
    if (k) en_hilos[1] = bytes_de(*k);
  });
  h1.join();
  h2.join();
  std::string del_hijo(32, '\0');
  size_t leidos = 0;
  while (leidos < 32) {
    ssize_t r = read(tubo[0], del_hijo.data() + leidos, 32 - leidos);
    if (r <= 0) break;
    leidos += static_cast<size_t>(r);
  }
  close(tubo[0]);
  int estado = 0;
  waitpid(hijo, &estado, 0);
  ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
  ASSERT_EQ(en_hilos[0].size(), 32u);
  EXPECT_EQ(en_hilos[0], en_hilos[1]);
  EXPECT_EQ(en_hilos[0], del_hijo);
  EXPECT_EQ(leer_bytes(carpeta / "clave-sellado"), en_hilos[0]);
}

TEST(ClaveSellado, LaCarpetaSaleDeXdgConfigHomeSoloSiEsAbsoluta) {
  const std::string antes = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
  setenv("XDG_CONFIG_HOME", "/tmp/x", 1);
  EXPECT_EQ(carpeta_clave_sellado(), std::filesystem::path("/tmp/x/com.talleresondia.orquil"));
  setenv("XDG_CONFIG_HOME", "relativa", 1);
  EXPECT_EQ(carpeta_clave_sellado(), std::filesystem::path(home) / ".config/com.talleresondia.orquil");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(carpeta_clave_sellado(), std::filesystem::path(home) / ".config/com.talleresondia.orquil");
  setenv("XDG_CONFIG_HOME", antes.c_str(), 1);
}

}  // namespace
}  // namespace orquil::prueba

// A moment with no descriptor free (others' connections, a burst of files) passes; what the station
// does in that moment fails with a reason, and nothing of it outlives the moment: a library that
// could not load loads at its next use, and no length is made up for a file that could not be read.
// The real program, its limit lowered from outside with prlimit while a connection stays open.
#include <sys/resource.h>

#include <string>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

// While it lives, the server cannot open one more descriptor: its limit is 3, the standard streams.
// A limit at the lowest number free would not do: a descriptor open for a moment when it is read
// (a library being loaded, a file being looked at) leaves a free number under it when it closes.
class ServidorSinDescriptores {
 public:
  explicit ServidorSinDescriptores(pid_t pid) : pid_(pid) {
    prlimit(pid_, RLIMIT_NOFILE, nullptr, &antes_);
    rlimit bajo = antes_;
    bajo.rlim_cur = 3;
    prlimit(pid_, RLIMIT_NOFILE, &bajo, nullptr);
  }
  ~ServidorSinDescriptores() { liberar(); }
  void liberar() { prlimit(pid_, RLIMIT_NOFILE, &antes_, nullptr); }

 private:
  pid_t pid_;
  rlimit antes_{};
};

// Commands over one connection opened before the descriptors ran out.
struct Conexion {
  explicit Conexion(const ServidorPrueba& s) : s(s), c(s.cliente()) {
    c->set_keep_alive(true);
    c->set_read_timeout(60, 0);
  }
  json comando(const std::string& nombre, const json& args = json::object()) {
    auto r = c->Post(("/api/cmd/" + nombre).c_str(), {{"X-Orquil-Token", s.token}}, args.dump(), "application/json");
    if (!r) throw std::runtime_error("sin respuesta del servidor a " + nombre);
    return json::parse(r->body);
  }
  const ServidorPrueba& s;
  std::unique_ptr<httplib::Client> c;
};

std::string error_de(const json& r) { return r.value("error", std::string()); }

TEST(SinDescriptores, LaBibliotecaHttpQueNoCargoCargaEnSuUsoSiguiente) {
  ServidorPrueba s;
  Conexion c(s);
  ASSERT_EQ(c.comando("obtener_clientes")["ok"], true);
  // Nothing listens there: once the library is in, the probe fails on the connection instead.
  const json prueba{{"tipo", "internet"}, {"url", "http://127.0.0.1:1/radio.mp3"}};
  {
    ServidorSinDescriptores sin(s.pid());
    const json r = c.comando("probar_retransmision", prueba);
    sin.liberar();
    ASSERT_EQ(r["ok"], false) << r.dump();
    EXPECT_NE(error_de(r).find("No se pudo cargar la biblioteca HTTP libcurl.so.4: "), std::string::npos) << r.dump();
    EXPECT_NE(error_de(r).find("Too many open files"), std::string::npos) << r.dump();
  }
  const json r = c.comando("probar_retransmision", prueba);
  ASSERT_EQ(r["ok"], false) << r.dump();
  EXPECT_EQ(error_de(r).find("No se pudo cargar la biblioteca"), std::string::npos)
      << "la biblioteca que no cargó sigue sin cargar: " << r.dump();
}

// A file read while no descriptor is free has no length: the command says why, and nothing is
// stored as measured; once descriptors are back, the same file answers its length.
TEST(SinDescriptores, UnArchivoQueNoSePudoLeerNoDuraCero) {
  ServidorPrueba s;
  const fs::path carpeta = s.carpeta.ruta() / "musica";
  fs::create_directories(carpeta);
  for (const char* n : {"a.wav", "b.wav", "c.wav"}) escribir_wav(carpeta / n, tono(1.0, 440, 0.3, 2, 44100), 2, 44100);
  const std::string wav = (carpeta / "a.wav").string();
  const json archivos = {wav, (carpeta / "b.wav").string(), (carpeta / "c.wav").string()};
  Conexion c(s);
  ASSERT_EQ(c.comando("obtener_biblioteca")["ok"], true);  // the database is there before the limit
  {
    ServidorSinDescriptores sin(s.pid());
    for (int i = 0; i < 5; ++i) {
      const json r = c.comando("duracion_archivo", {{"ruta", wav}});
      ASSERT_EQ(r["ok"], false) << r.dump();
      EXPECT_EQ(error_de(r).rfind("No se pudo medir la duración de " + wav + ": ", 0), 0u) << r.dump();
    }
    // Whatever the import manages, it stores no length it did not measure.
    const json r = c.comando("importar_rutas", {{"rutas", archivos}});
    EXPECT_EQ(r["ok"], false) << r.dump();
    EXPECT_FALSE(error_de(r).empty());
  }
  auto en_biblioteca = [&] {
    const json b = c.comando("obtener_biblioteca");
    EXPECT_EQ(b["ok"], true) << b.dump();
    return b.value("valor", json::array());
  };
  for (const auto& cancion : en_biblioteca()) EXPECT_GT(cancion["duracion"].get<double>(), 0.9) << cancion.dump();

  const json d = c.comando("duracion_archivo", {{"ruta", wav}});
  ASSERT_EQ(d["ok"], true) << d.dump();
  EXPECT_NEAR(d["valor"].get<double>(), 1.0, 0.01);
  const json r = c.comando("importar_rutas", {{"rutas", archivos}});
  ASSERT_EQ(r["ok"], true) << r.dump();
  const json b = en_biblioteca();
  ASSERT_EQ(b.size(), 3u);
  for (const auto& cancion : b) EXPECT_NEAR(cancion["duracion"].get<double>(), 1.0, 0.01) << cancion.dump();
}

}  // namespace
}  // namespace orquil::prueba

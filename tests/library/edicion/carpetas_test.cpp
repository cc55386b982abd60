// Folder scan and re-sync against real folders, and the tag completion.
#include <gtest/gtest.h>

#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "catalogo_prueba.hpp"
#include "library/archivos_seguros.hpp"

namespace orquil {
namespace {

namespace fs = std::filesystem;
using prueba::ContextoPrueba;
using prueba::insertar_cancion;

std::vector<std::string> rutas(const json& lista) {
  std::vector<std::string> v;
  for (auto& c : lista) v.push_back(c["ruta"]);
  std::sort(v.begin(), v.end());
  return v;
}

struct Carpeta {
  ContextoPrueba p;
  fs::path musica = p.carpeta / "Musica";
  Carpeta() {
    fs::create_directories(musica / "sub");
    fs::create_directories(musica / "ORQUIL originales");
    fs::create_directories(p.carpeta / "Musica vieja");
  }
  std::string tema(const fs::path& r) {
    prueba::escribir_wav(r, prueba::tono(0.3, 440, 0.3, 2, 44100), 2, 44100);
    return r.string();
  }
};

TEST(Carpetas, EscanearYResincronizar) {
  Carpeta c;
  std::string a = c.tema(c.musica / "a.wav"), b = c.tema(c.musica / "sub" / "b.wav");
  std::string vieja = c.tema(c.p.carpeta / "Musica vieja" / "v.wav");
  c.tema(c.musica / "ORQUIL originales" / "respaldo.wav");
  std::ofstream(c.musica / "notas.txt") << "no es audio";

  EXPECT_EQ(c.p.error("escanear_carpeta", {{"ruta", a}}), "La ruta indicada no es una carpeta válida");
  EXPECT_EQ(c.p.error("escanear_carpeta", {{"ruta", (c.musica / "no").string()}}), "La ruta indicada no es una carpeta válida");
  json l = c.p.ok("escanear_carpeta", {{"ruta", c.musica.string()}});
  EXPECT_EQ(rutas(l), (std::vector<std::string>{a, b})) << "los respaldos del MP3 editado no se importan";
  c.p.ok("escanear_carpeta", {{"ruta", (c.p.carpeta / "Musica vieja").string()}});

  // Files present: nothing goes. One file deleted: only its song goes; the sibling folder that
  // shares the prefix is left alone, and a trailing separator changes nothing.
  EXPECT_EQ(c.p.ok("actualizar_carpeta_biblioteca", {{"carpeta", c.musica.string()}}).size(), 3u);
  fs::remove(b);
  fs::remove(vieja);
  l = c.p.ok("actualizar_carpeta_biblioteca", {{"carpeta", c.musica.string() + "/"}});
  EXPECT_EQ(rutas(l), (std::vector<std::string>{vieja, a}));
}

TEST(Carpetas, CarpetaAusenteOVaciaNoBorraNada) {
  Carpeta c;
  std::string a = c.tema(c.musica / "a.wav");
  c.p.ok("escanear_carpeta", {{"ruta", c.musica.string()}});
  const std::string aviso_fin = "(¿el disco o la carpeta compartida no están conectados?). No se quitó ninguna canción de la biblioteca.";

  // The disk is unplugged: the folder is gone with every file in it.
  fs::rename(c.musica, c.p.carpeta / "desenchufado");
  EXPECT_EQ(c.p.error("actualizar_carpeta_biblioteca", {{"carpeta", c.musica.string()}}),
            "No se encontró la carpeta " + c.musica.string() + " " + aviso_fin);
  EXPECT_EQ(rutas(c.p.ok("obtener_biblioteca")), std::vector<std::string>{a});

  // An unmounted share leaves its empty mount point behind.
  fs::create_directories(c.musica);
  EXPECT_EQ(c.p.error("actualizar_carpeta_biblioteca", {{"carpeta", c.musica.string()}}),
            "No se encontró la carpeta " + c.musica.string() + " " + aviso_fin);
  EXPECT_EQ(rutas(c.p.ok("obtener_biblioteca")), std::vector<std::string>{a});
}

TEST(Carpetas, SoloSeBorraLoQueConsta) {
  Carpeta c;
  std::string a = c.tema(c.musica / "a.wav");
  std::string b = c.tema(c.musica / "b.wav");
  std::string bucle = (c.musica / "bucle.wav").string();
  c.p.ok("escanear_carpeta", {{"ruta", c.musica.string()}});
  // A path that cannot be reached (a link loop), and one the system refuses to look at: neither is
  // proof that the file is gone.
  insertar_cancion(c.p, bucle, "Bucle");
  fs::create_symlink(bucle, bucle);
  instalar_inyector_fallas([&](std::string_view paso, const std::string& r) {
    if (paso != "estado") return 0;
    return r == a ? EACCES : r == b ? EIO : 0;
  });
  fs::remove(a);
  fs::remove(b);
  json l = c.p.ok("actualizar_carpeta_biblioteca", {{"carpeta", c.musica.string()}});
  instalar_inyector_fallas(nullptr);
  EXPECT_EQ(rutas(l), (std::vector<std::string>{a, b, bucle}));
  // Once the system answers "no such file", they go.
  fs::remove(bucle);
  c.tema(c.musica / "otro.wav");
  l = c.p.ok("actualizar_carpeta_biblioteca", {{"carpeta", c.musica.string()}});
  EXPECT_EQ(rutas(l), std::vector<std::string>{(c.musica / "otro.wav").string()});
}

TEST(CompletarEtiquetas, LeeLasPendientesYAsignaCategoria) {
  Carpeta c;
  auto con_tags = [&](const std::string& nombre, const char* genero) {
    fs::path r = c.musica / nombre;
    prueba::escribir_mp3(r, prueba::tono(0.3, 440, 0.3, 2, 44100), 2, 44100);
    TagLib::FileRef f(r.c_str());
    f.tag()->setAlbum("Disco");
    f.tag()->setGenre(genero);
    f.tag()->setYear(2019);
    f.save();
    return r.string();
  };
  EXPECT_EQ(c.p.ok("completar_etiquetas_biblioteca"), 0);
  int64_t a = insertar_cancion(c.p, con_tags("a.mp3", "(17)"), "A");
  int64_t b = insertar_cancion(c.p, con_tags("b.mp3", "Salsa"), "B");
  int64_t ed = insertar_cancion(c.p, con_tags("e.mp3", "Jazz"), "E", "X", 1, {{"editado", "1"}, {"album", "'Mío'"}});
  int64_t falta = insertar_cancion(c.p, (c.musica / "borrada.mp3").string(), "F");
  auto bd = abrir_base(*c.p.ctx);
  bd->ejecutar("INSERT INTO categorias (nombre, clase) VALUES ('ROCK', 'musica')");
  int64_t rock = bd->ultimo_id();

  EXPECT_EQ(c.p.ok("completar_etiquetas_biblioteca"), 3);
  json l = c.p.ok("obtener_biblioteca");
  auto ca = prueba::cancion_de(l, a);
  EXPECT_EQ(ca["album"], "Disco");
  EXPECT_EQ(ca["genero"], "Rock");
  EXPECT_EQ(ca["anio"], 2019);
  EXPECT_EQ(ca["categoria_id"], rock);
  EXPECT_EQ(prueba::cancion_de(l, b)["genero"], "Salsa");
  EXPECT_EQ(prueba::cancion_de(l, ed)["album"], "Mío");
  EXPECT_EQ(prueba::cancion_de(l, falta)["genero"], "");
  EXPECT_TRUE(prueba::cancion_de(l, falta)["anio"].is_null());
  EXPECT_EQ(c.p.ok("completar_etiquetas_biblioteca"), 0) << "una vez leídas no se vuelven a leer";
}

// A large library's first tag reading runs in the background on the operator's first visit; a
// setting saved meanwhile must go through, not wait for the whole job and fail as "database is
// locked" on a busy machine.
TEST(CompletarEtiquetas, UnGuardadoDelOperadorNoEsperaATodaLaBiblioteca) {
  ContextoPrueba p;
  constexpr int kCanciones = 40000;
  auto bd = abrir_base(*p.ctx);
  bd->ejecutar(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
      "INSERT INTO canciones (ruta, titulo, artista, duracion) SELECT '/no/existe/' || i || '.mp3', 'T' || i, 'A', 180 "
      "FROM n",
      kCanciones);
  auto cuantas = [&] {
    auto s = bd->consultar("SELECT COUNT(*) FROM canciones WHERE etiquetas_leidas = 1");
    s.paso();
    return s.entero(0);
  };
  std::thread trabajo([&] { EXPECT_EQ(p.ok("completar_etiquetas_biblioteca"), kCanciones); });
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (cuantas() == 0 && std::chrono::steady_clock::now() < limite) std::this_thread::yield();
  ASSERT_GT(cuantas(), 0) << "el trabajo no empezó a guardar";
  p.ok("guardar_config_app", {{"clave", "hora_config"}, {"valor", "{}"}});
  EXPECT_LT(cuantas(), kCanciones) << "el guardado esperó a que se leyera toda la biblioteca";
  trabajo.join();
  EXPECT_EQ(cuantas(), kCanciones);
}

}  // namespace
}  // namespace orquil

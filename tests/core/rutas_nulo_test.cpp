// A path with a NUL character reached the system cut short at it, so the command acted on another
// file than the one named. Such a path is refused whole.
#include <set>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string rechazo(const std::string& ruta_visible) {
  return "La ruta «" + ruta_visible + "» contiene un carácter nulo (\\0) y no se puede usar";
}

}  // namespace

TEST(RutaConNulo, NoSeActuaSobreLaRutaCortada) {
  ContextoPrueba c;
  const fs::path musica = c.carpeta / "x";
  fs::create_directories(musica);
  escribir_wav(musica / "tema.wav", tono(1.0, 440, 0.5, 2, 44100), 2, 44100);
  const std::string tema = (musica / "tema.wav").string();
  const std::string informe = (c.carpeta / "informe.csv").string();

  EXPECT_EQ(c.error("duracion_archivo", {{"ruta", tema + "\0zz"s}}), rechazo(tema + "\\0zz"));
  EXPECT_EQ(c.error("guardar_texto_en_archivo", {{"ruta", informe + "\0.txt"s}, {"texto", "a;b"}}),
            rechazo(informe + "\\0.txt"));
  EXPECT_FALSE(fs::exists(informe));
  EXPECT_EQ(c.error("escanear_carpeta", {{"ruta", musica.string() + "\0/etc"s}}), rechazo(musica.string() + "\\0/etc"));
  EXPECT_EQ(c.error("importar_rutas", {{"rutas", {tema, tema + "\0.mp3"s}}}), rechazo(tema + "\\0.mp3"));
  EXPECT_EQ(c.ok("obtener_biblioteca"), json::array());
  // Without the NUL the same paths work.
  EXPECT_NEAR(c.ok("duracion_archivo", {{"ruta", tema}}).get<double>(), 1.0, 0.01);
}

// Every argument that names a file or folder, in every command: a new command that takes a path
// gets the same refusal.
TEST(RutaConNulo, TodoArgumentoQueNombraUnArchivoLaRechaza) {
  ContextoPrueba c;
  const std::set<std::string> claves_de_ruta = {"ruta", "rutas", "carpeta", "rutaImagen", "fondo", "listaCarpeta"};
  // A harmless value of each kind for the other arguments.
  auto valor = [](TipoArg t) -> json {
    switch (t) {
      case TipoArg::Booleano: return false;
      case TipoArg::Entero: case TipoArg::Entero32: case TipoArg::Natural: case TipoArg::Natural32:
      case TipoArg::Numero: case TipoArg::Numero64: return 0;
      case TipoArg::ListaEnteros: case TipoArg::ListaTextos: case TipoArg::ListaPares: return json::array();
      case TipoArg::Registro: return json::object();
      default: return "";
    }
  };
  std::set<std::string> vistos;
  for (const auto& nombre : c.ctx->tabla().nombres()) {
    const Comando& cmd = *c.ctx->tabla().buscar(nombre);
    for (const auto& a : cmd.args) {
      if (!claves_de_ruta.count(a.clave)) continue;
      SCOPED_TRACE(nombre + " " + a.clave);
      json args = json::object();
      for (const auto& otro : cmd.args) args[otro.clave] = valor(otro.tipo);
      const std::string ruta = (c.carpeta / "a").string();
      args[a.clave] = a.clave == "rutas" ? json::array({ruta + "\0b"s}) : json(ruta + "\0b"s);
      EXPECT_EQ(c.error(nombre, args), rechazo(ruta + "\\0b"));
      vistos.insert(nombre);
    }
  }
  for (const char* nombre : {"duracion_archivo", "guardar_texto_en_archivo", "escanear_carpeta", "importar_rutas",
                             "reproducir_audio", "disparar_cartucho", "preescuchar", "poner_caratula", "generar_voz"})
    EXPECT_TRUE(vistos.count(nombre)) << nombre;
}

}  // namespace orquil::prueba

// An orderly stop leaves the database file whole: whatever was stored before it is in orquil.db
// itself, with no journal beside it, so a backup that copies the file alone holds everything and
// a copy put back over it is read as it is.
#include <signal.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "core/bd.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

constexpr int kCanciones = 30;

int64_t contar(const fs::path& archivo, const char* sql) {
  auto bd = std::move(Bd::abrir(archivo.string())).valor();
  auto s = bd.preparar(sql);
  s.paso();
  return s.entero(0);
}

std::string integridad(const fs::path& archivo) {
  auto bd = std::move(Bd::abrir(archivo.string())).valor();
  auto s = bd.preparar("PRAGMA integrity_check");
  s.paso();
  return s.texto(0);
}

// The bytes of the journal left beside the file (0 when there is none).
uintmax_t bytes_del_diario(const fs::path& datos) {
  std::error_code ec;
  auto n = fs::file_size(datos / "orquil.db-wal", ec);
  return ec ? 0 : n;
}

// orquil.db alone, copied elsewhere as a backup that takes only that file would copy it.
fs::path copiar_solo_el_archivo(const fs::path& datos, const fs::path& destino) {
  fs::create_directories(destino);
  fs::copy_file(datos / "orquil.db", destino / "orquil.db", fs::copy_options::overwrite_existing);
  return destino / "orquil.db";
}

fs::path canciones_de_prueba(const fs::path& carpeta) {
  fs::create_directories(carpeta);
  for (int i = 0; i < kCanciones; ++i)
    escribir_wav(carpeta / fmt::format("cancion {:02}.wav", i), tono(0.2, 220 + 10 * i, 0.3, 2, 44100), 2, 44100);
  return carpeta;
}

json valor(const json& respuesta) {
  EXPECT_EQ(respuesta["ok"], true) << a_texto(respuesta);
  return respuesta["valor"];
}

json cliente(const std::string& nombre) { return {{"cliente", {{"id", nullptr}, {"nombre", nombre}}}}; }

bool termino_bien(const std::optional<int>& fin) { return fin && WIFEXITED(*fin) && WEXITSTATUS(*fin) == 0; }

}  // namespace

// Songs imported (on the import's own threads) and a client saved, then a stop signal: the file
// alone has them all.
TEST(Parada, UnaSenalDeParadaDejaTodoEnElArchivoSinDiario) {
  CarpetaTemporal dir;
  const auto musica = canciones_de_prueba(dir / "musica");
  for (int senal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(senal));
    ServidorPrueba s;
    const auto datos = s.carpeta / "datos";
    ASSERT_EQ(valor(s.comando("importar_rutas", {{"rutas", {musica.string()}}})).size(), size_t(kCanciones));
    valor(s.comando("guardar_cliente", cliente("Ferretería Sol")));
    ASSERT_TRUE(termino_bien(s.terminar(senal)));
    EXPECT_EQ(bytes_del_diario(datos), 0u) << "el diario quedó junto al archivo con datos";
    const auto copia = copiar_solo_el_archivo(datos, dir / "copia");
    EXPECT_EQ(integridad(copia), "ok");
    EXPECT_EQ(contar(copia, "SELECT COUNT(*) FROM canciones"), kCanciones);
    EXPECT_EQ(contar(copia, "SELECT COUNT(*) FROM clientes WHERE nombre = 'Ferretería Sol'"), 1);
  }
}

// A backup taken after a stop and put back over the file after more work (and another stop) is
// what the next start reads: no old journal replays the later work over it, and the file is sound.
TEST(Parada, UnaCopiaDevueltaSobreElArchivoNoLaDeshaceUnDiarioViejo) {
  CarpetaTemporal dir;
  const auto musica = canciones_de_prueba(dir / "musica");
  const auto datos = dir / "datos";
  const std::vector<std::pair<std::string, std::string>> aqui = {{"ORQUIL_DATOS", datos.string()}};
  json importadas;
  {
    ServidorPrueba s(aqui);
    importadas = valor(s.comando("importar_rutas", {{"rutas", {musica.string()}}}));
    ASSERT_EQ(importadas.size(), size_t(kCanciones));
    valor(s.comando("guardar_cliente", cliente("Antes de la copia")));
    ASSERT_TRUE(termino_bien(s.terminar(SIGTERM)));
  }
  const auto copia = copiar_solo_el_archivo(datos, dir / "respaldo");
  {
    ServidorPrueba s(aqui);
    valor(s.comando("guardar_cliente", cliente("Después de la copia")));
    json ids = json::array();
    for (size_t i = 0; i < 10; ++i) ids.push_back(importadas[i]["id"]);
    valor(s.comando("quitar_canciones_biblioteca", {{"ids", ids}}));
    ASSERT_TRUE(termino_bien(s.terminar(SIGTERM)));
  }
  fs::copy_file(copia, datos / "orquil.db", fs::copy_options::overwrite_existing);
  // The next start reads the copy as it was taken.
  auto r = correr_comando(datos, "obtener_clientes");
  ASSERT_EQ(r.codigo, 0) << r.error;
  const json clientes = json::parse(r.salida);
  ASSERT_EQ(clientes.size(), 1u) << r.salida;
  EXPECT_EQ(clientes[0]["nombre"], "Antes de la copia");
  EXPECT_EQ(contar(datos / "orquil.db", "SELECT COUNT(*) FROM canciones"), kCanciones);
  EXPECT_EQ(integridad(datos / "orquil.db"), "ok");
}

// One command (`orquil --comando`) ends the same way: what it stored is in the file alone.
TEST(Parada, UnComandoSueltoDejaTodoEnElArchivoSinDiario) {
  CarpetaTemporal dir;
  const auto musica = canciones_de_prueba(dir / "musica");
  const auto datos = dir / "datos";
  auto r = correr_comando(datos, "importar_rutas", {{"rutas", {musica.string()}}});
  ASSERT_EQ(r.codigo, 0) << r.error;
  r = correr_comando(datos, "guardar_cliente", cliente("Ferretería Sol"));
  ASSERT_EQ(r.codigo, 0) << r.error;
  EXPECT_EQ(bytes_del_diario(datos), 0u) << "el diario quedó junto al archivo con datos";
  const auto copia = copiar_solo_el_archivo(datos, dir / "copia");
  EXPECT_EQ(contar(copia, "SELECT COUNT(*) FROM canciones"), kCanciones);
  EXPECT_EQ(contar(copia, "SELECT COUNT(*) FROM clientes"), 1);
}

}  // namespace orquil::prueba

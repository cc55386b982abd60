// An orderly stop leaves the database file whole: whatever was stored before it is in orquil.db
// itself, with no journal beside it, so a backup that copies the file alone holds everything and
// a copy put back over it is read as it is.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <future>
#include <thread>
#include <tuple>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "biblioteca_y_reporte.hpp"
#include "core/base.hpp"
#include "core/bd.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

constexpr int kCanciones = 30;

int64_t contar_en(Bd& bd, const char* sql) {
  auto s = bd.preparar(sql);
  s.paso();
  return s.entero(0);
}

int64_t contar(const fs::path& archivo, const char* sql) {
  auto bd = std::move(Bd::abrir(archivo.string())).valor();
  return contar_en(bd, sql);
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

namespace {

// A request sent over a connection of its own that reads nothing of its answer, with a receive
// buffer as small as the system allows: a client that has stalled.
int pedir_sin_leer(const ServidorPrueba& s, const std::string& nombre, const json& args) {
  bool conectado = false;
  const int fd = conectar_a_loopback(s.puerto, conectado, 30, 4096);
  const std::string cuerpo = args.dump();
  const std::string peticion =
      "POST /api/cmd/" + nombre + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.puerto) +
      "\r\nX-Orquil-Token: " + s.token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo;
  EXPECT_TRUE(conectado && send(fd, peticion.data(), peticion.size(), MSG_NOSIGNAL) == ssize_t(peticion.size()));
  return fd;
}

// Work in flight at the stop: a long import of many files, and clients that stopped reading long
// answers (each answer's writer runs lowered, below the air, as the import's threads do), over a
// library of 25,000 songs with a client saved before it all.
struct TrabajoEnCurso {
  CarpetaTemporal dir;
  ServidorPrueba s;
  fs::path datos = s.carpeta / "datos";
  std::future<json> importacion;
  std::vector<int> parados;

  TrabajoEnCurso() {
    fs::create_directories(dir / "muchas");
    for (int i = 0; i < 1200; ++i)
      escribir_wav(dir / "muchas" / fmt::format("tema {:04}.wav", i), tono(0.25, 220 + i % 500, 0.3, 1, 22050), 1,
                   22050);
    prueba::llenar_biblioteca_y_reporte(datos, 25000, 20000);
    valor(s.comando("guardar_cliente", cliente("Antes de la parada")));
  }
  ~TrabajoEnCurso() {
    // A test that failed before its stop does not wait for the whole import.
    s.senal(SIGTERM);
    if (importacion.valid()) importacion.wait();
    for (int fd : parados) close(fd);
  }

  // Everything under way before it returns.
  void empezar() {
    importacion = std::async(std::launch::async, [this] {
      try {
        return s.comando("importar_rutas", {{"rutas", {(dir / "muchas").string()}}});
      } catch (const std::exception&) {
        return json();
      }
    });
    for (int i = 0; i < 8; ++i) parados.push_back(pedir_sin_leer(s, "obtener_biblioteca", json::object()));
    for (int i = 0; i < 2; ++i)
      parados.push_back(pedir_sin_leer(s, "reporte_comercial", {{"desde", "2026-01-01"}, {"hasta", "2026-12-31"}}));
    // Every stalled reader's answer under way.
    for (int fd : parados) {
      char b[512];
      const ssize_t n = recv(fd, b, sizeof b, 0);
      ASSERT_GT(n, 0);
      ASSERT_EQ(std::string_view(b, size_t(n)).rfind("HTTP/1.1 200", 0), 0u);
      ASSERT_NE(std::string_view(b, size_t(n)).find("chunked"), std::string_view::npos);
    }
  }

  // The server still answers meanwhile, and the import is with it by now.
  void sigue_en_curso() {
    ASSERT_EQ(s.comando("obtener_config_app", {{"clave", "botonera"}})["ok"], true);
    ASSERT_NE(importacion.wait_for(std::chrono::seconds(0)), std::future_status::ready) << importacion.get().dump();
  }

  // SIGTERM, and how long the program took to end after it.
  std::pair<std::optional<int>, std::chrono::milliseconds> parar(const char* que) {
    const auto t0 = std::chrono::steady_clock::now();
    auto fin = s.terminar(SIGTERM, 30000);
    const auto tardo = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    std::printf("[cifras] parada %s: %lld ms\n", que, static_cast<long long>(tardo.count()));
    return {fin, tardo};
  }
};

// Busy loops at the program's own priority, several on every processor, while they live: the
// machine as loaded as a station's shared with other work can be, where a thread lowered below the
// air waits long for its turn.
class MaquinaCargada {
 public:
  MaquinaCargada() {
    const unsigned n = 4 * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      const pid_t p = fork();
      if (p == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long k = 0;
        for (;;) k = k + 1;
      }
      if (p > 0) bucles_.push_back(p);
    }
  }
  ~MaquinaCargada() {
    for (pid_t p : bucles_) kill(p, SIGKILL);
    for (pid_t p : bucles_) waitpid(p, nullptr, 0);
  }
  MaquinaCargada(const MaquinaCargada&) = delete;

 private:
  std::vector<pid_t> bucles_;
};

}  // namespace

// A job still holding a connection when the stop's wait for connections is over, and one that
// opens another after it, commit nothing more: what was committed before is in the file alone, and
// nothing is put back into the journal behind the folding.
TEST(Parada, TrasElCierreDeLaBaseNadaMasSeConfirmaEnElArchivo) {
  CarpetaTemporal dir;
  const auto datos = dir / "datos";
  auto trabajo = std::move(abrir_base(datos)).valor();
  guardar_config(trabajo, "antes_del_cierre", "1");
  cerrar_base(datos, std::chrono::milliseconds(100));
  EXPECT_THROW(guardar_config(trabajo, "tras_el_cierre", "1"), ErrorBd);
  {
    auto otra = std::move(abrir_base(datos)).valor();
    EXPECT_THROW(guardar_config(otra, "con_otra_conexion", "1"), ErrorBd);
  }
  EXPECT_EQ(bytes_del_diario(datos), 0u) << "el diario volvió a tener datos tras el cierre";
  const auto copia = copiar_solo_el_archivo(datos, dir / "copia");
  EXPECT_EQ(contar(copia, "SELECT COUNT(*) FROM configuracion WHERE clave = 'antes_del_cierre'"), 1);
  EXPECT_EQ(contar(datos / "orquil.db",
                   "SELECT COUNT(*) FROM configuracion WHERE clave IN ('tras_el_cierre', 'con_otra_conexion')"),
            0);
}

// The stop keeps its limit counting everything after the signal, whatever is in flight: a long
// import, clients that stopped reading long answers, another process reading the file so that the
// journal cannot be folded in whole. The program ends within it, cleanly, and whatever was stored
// before it is there.
TEST(Parada, ConTrabajoEnCursoLaParadaTerminaDentroDeSuLimite) {
  TrabajoEnCurso t;
  ASSERT_NO_FATAL_FAILURE(t.empezar());
  // Another process reads the file, and keeps its snapshot past the stop.
  auto otro = std::move(Bd::abrir((t.datos / "orquil.db").string())).valor();
  otro.lote("BEGIN");
  ASSERT_GE(contar_en(otro, "SELECT COUNT(*) FROM canciones"), 25000);
  ASSERT_NO_FATAL_FAILURE(t.sigue_en_curso());

  const auto [fin, tardo] = t.parar("con trabajo en curso");
  ASSERT_TRUE(fin.has_value()) << "la parada no terminó";
  EXPECT_TRUE(termino_bien(fin)) << *fin;
  EXPECT_LT(tardo, std::chrono::seconds(10)) << "la parada pasó su límite";

  // Nothing committed was lost, and the file is sound.
  otro.lote("COMMIT");
  EXPECT_EQ(integridad(t.datos / "orquil.db"), "ok");
  EXPECT_EQ(contar(t.datos / "orquil.db", "SELECT COUNT(*) FROM clientes WHERE nombre = 'Antes de la parada'"), 1);
  EXPECT_GE(contar(t.datos / "orquil.db", "SELECT COUNT(*) FROM canciones"), 25000);
}

// The same work in flight on a machine whose every processor is busy at the program's own
// priority: the threads lowered below the air (the import's, the long answers' writers) get a
// processor only now and then, and the process still ends within the limit once its closing is
// done, leaving the file alone with everything, and no journal holding what the file lacks.
TEST(Parada, EnUnaMaquinaCargadaLaParadaTerminaDentroDeSuLimiteConTodoEnElArchivo) {
  TrabajoEnCurso t;
  ASSERT_NO_FATAL_FAILURE(t.empezar());
  ASSERT_NO_FATAL_FAILURE(t.sigue_en_curso());

  std::optional<int> fin;
  std::chrono::milliseconds tardo{};
  {
    MaquinaCargada carga;
    std::tie(fin, tardo) = t.parar("en una máquina cargada");
  }
  ASSERT_TRUE(fin.has_value()) << "la parada no terminó";
  EXPECT_TRUE(termino_bien(fin)) << *fin;
  EXPECT_LT(tardo, std::chrono::seconds(10)) << "la parada pasó su límite";

  // The file alone, as a backup copies it, holds what the file and its journal hold together.
  const auto copia = copiar_solo_el_archivo(t.datos, t.dir / "copia");
  EXPECT_EQ(integridad(copia), "ok");
  EXPECT_EQ(contar(copia, "SELECT COUNT(*) FROM clientes WHERE nombre = 'Antes de la parada'"), 1);
  const int64_t en_la_copia = contar(copia, "SELECT COUNT(*) FROM canciones");
  EXPECT_GE(en_la_copia, 25000);
  EXPECT_EQ(contar(t.datos / "orquil.db", "SELECT COUNT(*) FROM canciones"), en_la_copia)
      << "el diario guardaba canciones que el archivo no tiene";
}

}  // namespace orquil::prueba

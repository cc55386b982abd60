// The library through the real program in server mode: progress as Server-Sent Events, and a
// program killed in the middle of long work.
#include <signal.h>

#include <atomic>
#include <mutex>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "core/bd.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Listens to GET /api/events on its own thread and keeps every event.
class OyenteEventos {
 public:
  // Starts the listening thread and then waits for the server's greeting, so events caused after
  // construction reach an open stream.
  explicit OyenteEventos(const ServidorPrueba& s) {
    cliente_ = s.cliente();
    // The thread borrows the raw client pointer, which is sound because the destructor joins it
    // before `cliente_` is destroyed.
    hilo_ = std::thread([this, c = cliente_.get(), token = s.token] {
      c->Get("/api/events", {{"X-Orquil-Token", token}}, [this](const char* d, size_t n) {
        std::lock_guard lk(m_);
        // The network may cut an event anywhere, so bytes pile up here and only what ends in a
        // blank line is taken out.
        crudo_ += std::string(d, n);
        size_t fin;
        while ((fin = crudo_.find("\n\n")) != std::string::npos) {
          std::string msg = crudo_.substr(0, fin);
          crudo_.erase(0, fin + 2);
          // In an event stream a line starting with a colon is a comment, so the greeting only
          // sets the flag and is not stored.
          if (msg.rfind(": conectado", 0) == 0) conectado_ = true;
          if (msg.rfind("event: ", 0) != 0) continue;
          auto nl = msg.find('\n');
          // Both sevens are lengths: "event: " before the name, then the newline plus "data: "
          // before the JSON. In "event: a\ndata: {}" the newline is at 8, so the name is "a" and
          // the JSON starts at 15.
          eventos_.emplace_back(msg.substr(7, nl - 7), json::parse(msg.substr(nl + 7)));
        }
        // Returning false ends the request, but this runs only when data arrives; a silent stream
        // needs the `stop()` in the destructor.
        return !parar_;
      });
    });
    esperar([&] { return conectado_.load(); });
  }
  ~OyenteEventos() {
    parar_ = true;
    cliente_->stop();
    // Destroying a thread that is still joinable would terminate the test program.
    hilo_.join();
  }
  // Waits (bounded) until the predicate holds; answers whether it did.
  template <class P>
  bool esperar(P p, std::chrono::seconds limite = 60s) {
    auto fin = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fin) {
      // Called without holding `m_`, since predicates use `de` and `max_actual`, which lock it
      // themselves.
      if (p()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Returns copies made under the lock, so the caller can examine them while the thread keeps
  // adding events.
  std::vector<json> de(const std::string& nombre) {
    std::lock_guard lk(m_);
    std::vector<json> v;
    for (auto& [n, c] : eventos_)
      if (n == nombre) v.push_back(c);
    return v;
  }
  // Gives 0 when no such event has arrived. Each event of that name must carry a numeric "actual",
  // or the conversion throws.
  uint64_t max_actual(const std::string& nombre) {
    std::lock_guard lk(m_);
    uint64_t m = 0;
    for (auto& [n, c] : eventos_)
      if (n == nombre) m = std::max<uint64_t>(m, c["actual"].get<uint64_t>());
    return m;
  }

 private:
  // Guards `crudo_` and `eventos_`, which the listening thread writes; the two flags are atomic
  // because they are read without it.
  std::mutex m_;
  std::string crudo_;
  std::atomic<bool> conectado_{false};
  std::unique_ptr<httplib::Client> cliente_;
  std::atomic<bool> parar_{false};
  std::vector<std::pair<std::string, json>> eventos_;
  std::thread hilo_;
};

json valor(const json& respuesta) {
  EXPECT_EQ(respuesta["ok"], true) << a_texto(respuesta);
  return respuesta["valor"];
}

int64_t contar(const fs::path& datos, const char* sql) {
  auto bd = std::move(Bd::abrir((datos / "orquil.db").string())).valor();
  auto s = bd.preparar(sql);
  s.paso();
  return s.entero(0);
}

// SQLite answers a single row, "ok", for a sound database; otherwise the first row describes a
// problem, which the failed comparison then prints.
std::string integridad(const fs::path& datos) {
  auto bd = std::move(Bd::abrir((datos / "orquil.db").string())).valor();
  auto s = bd.preparar("PRAGMA integrity_check");
  s.paso();
  return s.texto(0);
}

}  // namespace

TEST(ServidorBiblioteca, ImportarCarpetaConEventosYCatalogoFinal) {
  CarpetaTemporal dir;
  auto raiz = dir / "Musica";
  fs::create_directories(raiz / "A" / "B");
  escribir_wav(raiz / "uno.wav", tono(1.0, 440, 0.5, 2, 44100), 2, 44100);
  escribir_mp3(raiz / "A" / "dos.mp3", tono(1.0, 440, 0.5, 2, 44100), 2, 44100);
  escribir_con_ffmpeg(raiz / "A" / "B" / "tres.ogg", tono(1.0, 440, 0.5, 2, 44100), 2, 44100, "libvorbis", "ogg");
  std::ofstream(raiz / "A" / "roto.flac") << "no es flac";
  // A link back to the root: a scan that followed it would meet the same files again through a
  // loop.
  fs::create_directory_symlink(raiz, raiz / "A" / "B" / "arriba");
  ServidorPrueba s;
  OyenteEventos oyente(s);

  // roto.flac has no length to measure: left out, named with its reason, the rest imported.
  auto r = s.comando("importar_rutas", {{"rutas", {raiz.string(), (raiz / "uno.wav").string()}}});
  ASSERT_EQ(r["ok"], true) << a_texto(r);
  ASSERT_EQ(r["valor"]["rechazados"].size(), 1u) << a_texto(r);
  EXPECT_EQ(r["valor"]["rechazados"][0]["archivo"], "roto.flac");
  EXPECT_EQ(r["valor"]["canciones"].size(), 3u) << a_texto(r);
  EXPECT_TRUE(oyente.esperar([&] { return true; }));
  ASSERT_TRUE(oyente.esperar([&] { return oyente.max_actual("orquil://progreso-importacion") == 4; }, 10s));
  // Events come over a different connection from the reply, so the last stage must be awaited
  // before counting them.
  ASSERT_TRUE(oyente.esperar(
      [&] {
        for (auto& e : oyente.de("orquil://progreso-importacion"))
          if (e["etapa"] == "listo") return true;
        return false;
      },
      10s));
  auto ev = oyente.de("orquil://progreso-importacion");
  ASSERT_EQ(ev.size(), 7u);
  EXPECT_EQ(ev.front()["etapa"], "midiendo");
  EXPECT_EQ(ev[5]["etapa"], "guardando");
  EXPECT_EQ(ev[6]["etapa"], "listo");

  auto lista = valor(s.comando("obtener_biblioteca"));
  ASSERT_EQ(lista.size(), 3u);
  std::vector<std::string> titulos;
  for (auto& c : lista) titulos.push_back(c["titulo"]);
  EXPECT_EQ(titulos, (std::vector<std::string>{"dos", "tres", "uno"}));
  for (auto& c : lista) EXPECT_EQ(c["analizado"], true) << c["titulo"];
  for (auto& c : lista) EXPECT_NEAR(c["duracion"].get<double>(), 1.0, 0.05) << c["titulo"];

  // Every song went in measured: the background analysis finds nothing to do.
  EXPECT_EQ(valor(s.comando("analizar_biblioteca")), 0);
  // The folder query includes subfolders: dos.mp3 lies in A itself and tres.ogg in A/B.
  auto carpeta = valor(s.comando("obtener_canciones_carpeta", {{"carpeta", (raiz / "A").string()}}));
  ASSERT_EQ(carpeta.size(), 2u);
  EXPECT_GT(valor(s.comando("duracion_archivo", {{"ruta", (raiz / "uno.wav").string()}})).get<double>(), 0.99);
}

// Import and analysis commit in batches: a kill leaves whole batches only, and running the same
// command again finishes the work.
TEST(ServidorBiblioteca, MatarElProgramaAMitadDeImportarYDeAnalizar) {
  CarpetaTemporal dir, datos;
  auto raiz = dir / "lote";
  fs::create_directories(raiz);
  escribir_mp3(raiz / "base.mp3", tono(6.0, 330, 0.4, 2, 44100), 2, 44100, 64);
  constexpr int kArchivos = 600;
  // Starts at 1 because base.mp3 is the first of the 600. The copies have identical contents, so
  // songs must be told apart by path.
  for (int i = 1; i < kArchivos; ++i) fs::copy_file(raiz / "base.mp3", raiz / ("t" + std::to_string(i) + ".mp3"));
  // Each server started below gets the same data folder, so it finds what the killed one left.
  const std::vector<std::pair<std::string, std::string>> entorno = {{"ORQUIL_DATOS", datos.ruta().string()}};
  const json args = {{"rutas", {raiz.string()}}};

  {
    ServidorPrueba s(entorno);
    OyenteEventos oyente(s);
    // The request blocks until the import ends or the server dies, so it runs detached and owns
    // copies of all it uses, as it may outlive this block.
    std::thread([c = s.cliente(), token = s.token, args] {
      c->Post("/api/cmd/importar_rutas", {{"X-Orquil-Token", token}}, args.dump(), "application/json");
    }).detach();
    // 260 is past the first batch of 200 and leaves plenty of files to go, so the kill lands amid
    // the work.
    ASSERT_TRUE(oyente.esperar([&] { return oyente.max_actual("orquil://progreso-importacion") >= 260; }));
    // SIGKILL cannot be caught, so the server gets no chance to commit or clean up.
    s.terminar(SIGKILL);
  }
  EXPECT_EQ(integridad(datos.ruta()), "ok");
  int64_t guardadas = contar(datos.ruta(), "SELECT COUNT(*) FROM canciones");
  // The kill may land later than the awaited event, so any whole number of batches passes: 0, 200
  // or 400 do, 260 does not.
  EXPECT_TRUE(guardadas % 200 == 0 || guardadas == kArchivos) << guardadas;
  {
    ServidorPrueba s(entorno);
    EXPECT_EQ(valor(s.comando("importar_rutas", args)).size(), size_t(kArchivos));
  }
  // Exactly 600 rows also shows that the second import did not duplicate the songs saved before
  // the kill.
  EXPECT_EQ(contar(datos.ruta(), "SELECT COUNT(*) FROM canciones WHERE analizado = 1"), kArchivos);

  {
    auto bd = std::move(Bd::abrir((datos.ruta() / "orquil.db").string())).valor();
    // Marks every song as pending again, giving the analysis 600 songs to do; the block closes
    // this connection before the next server starts.
    bd.ejecutar("UPDATE canciones SET analizado = 0");
  }
  {
    ServidorPrueba s(entorno);
    OyenteEventos oyente(s);
    std::thread([c = s.cliente(), token = s.token] {
      c->Post("/api/cmd/analizar_biblioteca", {{"X-Orquil-Token", token}}, "{}", "application/json");
    }).detach();
    ASSERT_TRUE(oyente.esperar([&] { return oyente.max_actual("orquil://progreso-analisis") >= 260; }));
    s.terminar(SIGKILL);
  }
  EXPECT_EQ(integridad(datos.ruta()), "ok");
  int64_t medidas = contar(datos.ruta(), "SELECT COUNT(*) FROM canciones WHERE analizado = 1");
  EXPECT_TRUE(medidas % 200 == 0 || medidas == kArchivos) << medidas;
  {
    ServidorPrueba s(entorno);
    // The command answers how many songs it measured, which must be only the pending ones: with
    // 200 kept from the killed run, 400.
    EXPECT_EQ(valor(s.comando("analizar_biblioteca")), kArchivos - medidas);
  }
  EXPECT_EQ(contar(datos.ruta(), "SELECT COUNT(*) FROM canciones WHERE analizado = 1"), kArchivos);
}

}  // namespace orquil::prueba

// When the system refuses a new thread (a service's task limit, a container's process limit), the
// command that needed it answers a Spanish error and everything else goes on: the lanes that have
// their threads, the engine, and the same command once threads are to be had again. A server that
// cannot make its wake-up descriptors does not start.
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>

#include <fmt/format.h>

#include <map>
#include <set>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "core/bd.hpp"
#include "core/hilos.hpp"
#include "shell/servidor_http.hpp"

namespace orquil::prueba {
namespace {

namespace fs = std::filesystem;

// The refusal asked for lasts as long as this.
struct Negativa {
  explicit Negativa(std::vector<std::string> nombres, int quedan = 0) { negar_hilos(std::move(nombres), quedan); }
  ~Negativa() { permitir_hilos(); }
};

const std::string& texto_negado() {
  static const std::string t =
      texto_hilo_negado(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)));
  return t;
}

// The threads of the lanes, by the name each starts under.
std::vector<std::string> hilos_de_carriles() {
  std::vector<std::string> nombres;
  for (const DatosCarril& c : kCarriles) nombres.emplace_back(c.hilo);
  return nombres;
}

struct Pedido {
  const char* comando;
  json args;
};

// One command of every lane, with arguments it accepts.
std::map<TipoComando, Pedido> un_comando_por_carril(const fs::path& wav) {
  return {
      {TipoComando::Sincrono, {"obtener_clientes", json::object()}},
      {TipoComando::SincronoLargo, {"obtener_exposicion", json::object()}},
      {TipoComando::AlAire,
       {"elegir_por_reglas", {{"candidatos", json::array()}, {"excluir", json::array()}, {"offsetMin", 0}}}},
      {TipoComando::Dispositivo, {"volumen_audio", {{"nivel", 0.5}}}},
      {TipoComando::DispositivoEspera, {"listar_tarjetas_audio", json::object()}},
      {TipoComando::Microfono, {"encender_microfono", json::object()}},
      {TipoComando::Asincrono, {"duracion_archivo", {{"ruta", wav.string()}}}},
      {TipoComando::AsincronoBloqueante, {"importar_rutas", {{"rutas", {wav.string()}}}}},
      {TipoComando::AsincronoIA, {"probar_ia", json::object()}},
  };
}

std::string respuesta_o_error(ContextoPrueba& p, const Pedido& q) {
  auto r = p.llamar(q.comando, q.args);
  return r.ok() ? "ok" : r.error();
}

}  // namespace

// No lane has started its thread and the system refuses every one: each lane's first command
// answers the refusal, and once threads are to be had each answers as usual (the lane is not
// left broken).
TEST(HilosNegados, ElPrimerComandoDeCadaCarrilRespondeElErrorYLuegoFunciona) {
  ContextoPrueba p;
  auto wav = p.carpeta / "tono.wav";
  escribir_wav(wav, tono(0.5, 440, 0.3, 2, 44100), 2, 44100);
  const auto pedidos = un_comando_por_carril(wav);
  for (const auto& nombre : p.ctx->tabla().nombres())
    ASSERT_TRUE(pedidos.count(p.ctx->tabla().buscar(nombre)->tipo)) << "un carril sin comando de prueba: " << nombre;
  for (const auto& [tipo, q] : pedidos) ASSERT_EQ(p.ctx->tabla().buscar(q.comando)->tipo, tipo) << q.comando;
  {
    Negativa sin_hilos(hilos_de_carriles());
    for (const auto& [tipo, q] : pedidos) EXPECT_EQ(respuesta_o_error(p, q), texto_negado()) << q.comando;
  }
  for (const auto& [tipo, q] : pedidos) EXPECT_NE(respuesta_o_error(p, q), texto_negado()) << q.comando;
  EXPECT_EQ(p.llamar("duracion_archivo", {{"ruta", wav.string()}}).valor().get<double>(), 0.5);
}

// With the engine on and the quick lanes' threads started, the lanes that start their threads as jobs come are
// refused: their commands fail, while the page's reads, the automation's choice and the device
// controls answer, and the engine takes its commands.
TEST(HilosNegados, LosCarrilesConSuHiloYElMotorSiguen) {
  ContextoPrueba p(true);
  auto wav = p.carpeta / "tono.wav";
  escribir_wav(wav, tono(2.0, 440, 0.3, 2, 44100), 2, 44100);
  const auto pedidos = un_comando_por_carril(wav);
  // Those four answer once before the refusal, which starts their threads, as on a running station.
  for (auto tipo : {TipoComando::Sincrono, TipoComando::SincronoLargo, TipoComando::AlAire, TipoComando::Dispositivo})
    EXPECT_NE(respuesta_o_error(p, pedidos.at(tipo)), texto_negado());
  Negativa sin_hilos({"disp-espera", "trabajador", "bloqueante", "ia", "abre-archivo"});
  for (auto tipo : {TipoComando::DispositivoEspera, TipoComando::Asincrono, TipoComando::AsincronoBloqueante,
                    TipoComando::AsincronoIA})
    EXPECT_EQ(respuesta_o_error(p, pedidos.at(tipo)), texto_negado()) << pedidos.at(tipo).comando;
  for (auto tipo : {TipoComando::Sincrono, TipoComando::SincronoLargo, TipoComando::AlAire, TipoComando::Dispositivo})
    EXPECT_NE(respuesta_o_error(p, pedidos.at(tipo)), texto_negado()) << pedidos.at(tipo).comando;
  // The engine plays what it is sent, opening the file itself when refused a thread to open it on.
  p.ok("reproducir_audio", {{"ruta", wav.string()}, {"ganancia", 1.0}});
  EXPECT_TRUE(esperar([&] { return p.medidor->muestras_por_segundo.load() > 0; }, 15000));
  // Stopped before the test ends: the engine's thread outlives the test and must not be playing then.
  p.ok("detener_audio");
  EXPECT_TRUE(esperar([&] { return p.medidor->muestras_por_segundo.load() == 0; }, 15000));
}

// A command that starts workers of its own (an import, an analysis) goes on with those the system
// lets it have, and fails with the refusal when it gets none; the library is as the answer says.
TEST(HilosNegados, UnaImportacionOUnAnalisisSigueConLosHilosQueObtiene) {
  if (hilos_para(2) < 2) GTEST_SKIP() << "un solo procesador: un solo hilo por trabajo";
  ContextoPrueba p;
  const auto musica = p.carpeta / "musica";
  fs::create_directories(musica);
  for (int i = 0; i < 12; ++i)
    escribir_wav(musica / fmt::format("{:02}.wav", i), tono(0.3, 220 + 20 * i, 0.3, 2, 44100), 2, 44100);
  {
    Negativa ninguno({"importa"});
    EXPECT_EQ(p.error("importar_rutas", {{"rutas", {musica.string()}}}), texto_negado());
  }
  EXPECT_EQ(p.ok("obtener_biblioteca").size(), 0u);
  {
    Negativa uno({"importa"}, 1);
    EXPECT_EQ(p.ok("importar_rutas", {{"rutas", {musica.string()}}}).size(), 12u);
  }
  EXPECT_EQ(p.ok("obtener_biblioteca").size(), 12u);
  // The import measured them: they are marked unmeasured, for the analysis to measure again.
  std::move(Bd::abrir((p.carpeta / "datos" / "orquil.db").string())).valor().lote("UPDATE canciones SET analizado = 0");
  {
    Negativa ninguno({"analiza"});
    EXPECT_EQ(p.error("analizar_biblioteca"), texto_negado());
  }
  {
    Negativa uno({"analiza"}, 1);
    EXPECT_EQ(p.ok("analizar_biblioteca"), 12);
  }
  for (const auto& c : p.ok("obtener_biblioteca")) EXPECT_EQ(c["analizado"], true) << c["ruta"];
}

namespace {

// Whether, within `ms`, a tenth of a second passes in which the whole process uses less than a
// quarter of one processor. Needs no descriptor, and a thread that spins never lets it hold.
bool proceso_quieto(int ms) {
  auto cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  auto desde = std::chrono::steady_clock::now();
  auto cpu_desde = cpu();
  return esperar(
      [&] {
        const auto ahora = std::chrono::steady_clock::now();
        if (ahora - desde < std::chrono::milliseconds(100)) return false;
        const bool quieto = (cpu() - cpu_desde) * 4 < ahora - desde;
        desde = ahora;
        cpu_desde = cpu();
        return quieto;
      },
      ms);
}

// Takes every descriptor this process may open but `libres`, until soltar().
class SinDescriptores {
 public:
  explicit SinDescriptores(int libres) {
    getrlimit(RLIMIT_NOFILE, &antes_);
    int mayor = 0;
    for (const auto& f : fs::directory_iterator("/proc/self/fd"))
      mayor = std::max(mayor, std::stoi(f.path().filename()));
    rlimit menos = antes_;
    menos.rlim_cur = rlim_t(mayor) + 64;
    setrlimit(RLIMIT_NOFILE, &menos);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) tomados_.push_back(fd);
    for (int i = 0; i < libres && !tomados_.empty(); ++i) {
      ::close(tomados_.back());
      tomados_.pop_back();
    }
  }
  // Takes the ones left free too.
  void tomar_el_resto() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) tomados_.push_back(fd);
  }
  void soltar() {
    for (int fd : tomados_) ::close(fd);
    tomados_.clear();
    setrlimit(RLIMIT_NOFILE, &antes_);
  }
  ~SinDescriptores() { soltar(); }

 private:
  rlimit antes_{};
  std::vector<int> tomados_;
};

}  // namespace

// With a few descriptors fewer at each round than it needs, the server either refuses to start
// with a Spanish error or has made every descriptor it waits on: then, with none left at all, it
// runs, its spare thread sleeps (it does not spin) and it stops when told.
TEST(HilosNegados, UnServidorSinSusDescriptoresNoArrancaYNuncaGira) {
  int arrancados = 0;
  for (int libres = 0; libres <= 6; ++libres) {
    SCOPED_TRACE(fmt::format("{} descriptores libres", libres));
    SinDescriptores sin(libres);
    ServidorHttp http(nullptr, [](PeticionRecibida, Contestacion c) { c.responder(200, "text/plain", std::string()); });
    auto puerto = http.abrir(0);
    if (!puerto) {
      EXPECT_TRUE(puerto.error().starts_with("No se pudo ")) << puerto.error();
      EXPECT_EQ(puerto.error().find("Too many"), std::string::npos) << puerto.error();
      continue;
    }
    ++arrancados;
    sin.tomar_el_resto();
    std::thread bucle([&] { http.correr(); });
    const bool quieto = proceso_quieto(5000);
    http.detener();
    bucle.join();
    EXPECT_TRUE(quieto) << "un hilo del servidor gira sin esperar";
  }
  EXPECT_GT(arrancados, 0);
}

}  // namespace orquil::prueba

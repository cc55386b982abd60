#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "apoyo.hpp"
#include "audio/capa_nula.hpp"
#include "audio/preescucha.hpp"
#include "audio/salida_elegida.hpp"
#include "audio_fixturas.hpp"

namespace orquil::prueba {
namespace {

// Standard error sent to a file while it lives, so a test can wait for a line another thread writes.
class ErrorCapturado {
 public:
  explicit ErrorCapturado(const std::filesystem::path& archivo) : archivo_(archivo) {
    std::fflush(stderr);
    copia_ = dup(2);
    int fd = ::open(archivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    ::close(fd);
  }
  ~ErrorCapturado() {
    std::fflush(stderr);
    dup2(copia_, 2);
    ::close(copia_);
  }
  std::string texto() const {
    std::ifstream f(archivo_);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Waits until something was written; answers all of it.
  std::string esperar_linea() const {
    esperar([&] { return texto().find('\n') != std::string::npos; });
    return texto();
  }

 private:
  std::filesystem::path archivo_;
  int copia_;
};

// A null device layer pumped by the test, with two cards at 48 kHz, installed as the process's.
struct BancoPreescucha {
  BancoPreescucha() {
    CapaNula::Ajustes a;
    a.manual = true;
    a.salidas = {{"Altavoces", "altavoces", 48000, 2, true}, {"Auriculares", "auriculares", 48000, 2, false}};
    a.entradas = {};
    capa = CapaNula::crear(a);
    usar_capa_audio(capa);
    p = std::make_unique<ContextoPrueba>();
  }
  ~BancoPreescucha() {
    p.reset();
    usar_capa_audio(nullptr);
  }
  // The first non-silent block the open output plays (the player fills it from its own thread).
  std::vector<float> primer_sonido() {
    std::vector<float> b;
    esperar([&] {
      b = capa->bombear(480);
      return std::any_of(b.begin(), b.end(), [](float x) { return x != 0; });
    });
    return b;
  }
  std::string wav(const std::string& nombre, const std::vector<int16_t>& pcm) {
    escribir_wav(p->carpeta / nombre, pcm, 2, 48000);
    return (p->carpeta / nombre).string();
  }

  std::shared_ptr<CapaNula> capa;
  std::unique_ptr<ContextoPrueba> p;
};

std::vector<int16_t> continua(int16_t v, double segundos) { return std::vector<int16_t>(size_t(segundos * 48000) * 2, v); }

TEST(Preescucha, ArchivoQueNoEstaOCarpetaSeRechazanEnElActo) {
  BancoPreescucha b;
  for (std::string ruta : {(b.p->carpeta / "no.mp3").string(), b.p->carpeta.ruta().string()})
    EXPECT_EQ(b.p->error("preescuchar", {{"ruta", ruta}, {"desde", 0}}),
              "No se pudo abrir el archivo: ya no está en su carpeta");
  EXPECT_EQ(b.capa->intentos(), 0);
}

TEST(Preescucha, SuenaEnLaPredeterminadaConSuVolumenYSeDetiene) {
  BancoPreescucha b;
  auto ruta = b.wav("dc.wav", continua(8192, 3));  // 0.25 on both channels
  b.p->ok("preescuchar", {{"ruta", ruta}, {"desde", 0}});
  auto s = b.primer_sonido();
  EXPECT_EQ(s[0], 0.25f);
  EXPECT_EQ(b.capa->aperturas(), (std::vector<std::string>{"Altavoces"}));

  // Table of volumes: clamped to 0..1.5 and applied to the playing sound.
  for (auto [pedido, oido] : {std::pair{2.0f, 0.375f}, {0.5f, 0.125f}, {-1.0f, 0.0f}, {1.0f, 0.25f}}) {
    b.p->ok("volumen_preescucha", {{"volumen", pedido}});
    const float esperado = oido;  // clang cannot capture a structured binding
    EXPECT_TRUE(esperar([&] { return b.capa->bombear(1)[0] == esperado; })) << pedido;
  }
  b.p->ok("detener_preescucha");
  EXPECT_TRUE(esperar([&] { return b.capa->flujos_abiertos() == 0; }));
  b.p->ok("detener_preescucha");  // nothing playing: nothing happens
}

TEST(Preescucha, ElVolumenGuardadoValeParaLaSiguienteYAntesDeTodoArrancaElHilo) {
  BancoPreescucha b;
  b.p->ok("volumen_preescucha", {{"volumen", 0.5}});  // starts the player, plays nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(b.capa->intentos(), 0);
  b.p->ok("preescuchar", {{"ruta", b.wav("dc.wav", continua(8192, 2))}, {"desde", 0}});
  EXPECT_EQ(b.primer_sonido()[0], 0.125f);
}

TEST(Preescucha, DesdeSaltaSoloPasadas5Centesimas) {
  BancoPreescucha b;
  auto ruta = b.wav("rampa.wav", rampa(48000 * 2, 2));
  const std::pair<double, int> casos[] = {{30.0 / 60, 24000}, {-3, 0}, {0.04, 0}, {1.0, 48000}};
  for (auto [desde, frame] : casos) {
    b.p->ok("preescuchar", {{"ruta", ruta}, {"desde", desde}});
    EXPECT_TRUE(esperar([&] { return b.capa->aperturas().size() > 0 && b.capa->flujos_abiertos() == 1; }));
    // The first frames the output plays: frame 0 of the file is silent (0), so look at the first
    // block whatever it holds once the player filled it.
    std::vector<float> s;
    esperar([&] {
      s = b.capa->bombear(4);
      return s[2] != 0 || s[0] != 0;
    });
    int visto = int(std::lround((s[0] != 0 ? s[0] : s[2]) * 32768)) - (s[0] != 0 ? 0 : 1);
    EXPECT_EQ(visto, frame % 32768) << desde;  // the ramp wraps at 32768
    b.p->ok("detener_preescucha");
    esperar([&] { return b.capa->flujos_abiertos() == 0; });
  }
}

TEST(Preescucha, TarjetaPorNombreExactoYLaQueNoEstaNuncaSeCambiaPorLaPredeterminada) {
  BancoPreescucha b;
  auto ruta = b.wav("dc.wav", continua(8192, 2));
  auto tocar = [&] {
    size_t antes = b.capa->aperturas().size();
    int intentos = b.capa->intentos();
    b.p->ok("preescuchar", {{"ruta", ruta}, {"desde", 0}});
    esperar([&] { return b.capa->intentos() > intentos; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto a = b.capa->aperturas();
    return a.size() > antes ? a.back() : std::string("(nada)");
  };
  b.p->ok("elegir_tarjeta_preescucha", {{"nombre", "Auriculares"}});
  EXPECT_EQ(tocar(), "Auriculares");
  b.p->ok("elegir_tarjeta_preescucha", {{"nombre", " \t "}});  // no card: the default
  EXPECT_EQ(tocar(), "Altavoces");
  b.p->ok("elegir_tarjeta_preescucha", {{"nombre", "Auriculares"}});
  b.p->ok("elegir_tarjeta_preescucha", {{"nombre", nullptr}});
  EXPECT_EQ(tocar(), "Altavoces");

  // A name no card bears (kept with its blank; the card unplugged or renamed): refused, naming it,
  // and no card is tried in its place, by the command or by the player if the card goes away
  // after the command.
  for (std::string nombre : {" Auriculares", "Auriculares"}) {
    if (nombre == "Auriculares") b.capa->fijar_dispositivos({{"Altavoces", "altavoces", 48000, 2, true}}, {});
    b.p->ok("elegir_tarjeta_preescucha", {{"nombre", nombre}});
    const size_t abiertas = b.capa->aperturas().size();
    const int intentos = b.capa->intentos();
    EXPECT_EQ(b.p->error("preescuchar", {{"ruta", ruta}, {"desde", 0}}),
              "No se encontró la tarjeta de pre-escucha \"" + nombre +
                  "\". Conéctala o elige otra en 🎙 Micrófono y audio; la pre-escucha no sale por la tarjeta del "
                  "aire.");
    ErrorCapturado err(b.p->carpeta / "stderr.txt");
    EXPECT_TRUE(b.p->ctx->estados().perezoso<Preescucha>()->enviar(preescucha::Reproducir{ruta, 0}).ok());
    EXPECT_EQ(err.esperar_linea(), "[ORQUIL] Pre-escucha: " + texto_tarjeta_preescucha_ausente(nombre) + "\n");
    EXPECT_EQ(b.capa->intentos(), intentos) << nombre;
    EXPECT_EQ(b.capa->aperturas().size(), abiertas) << nombre;
    EXPECT_EQ(b.capa->flujos_abiertos(), 0u) << nombre;  // the previous sound stopped
  }
  b.capa->fijar_dispositivos(
      {{"Altavoces", "altavoces", 48000, 2, true}, {"Auriculares", "auriculares", 48000, 2, false}}, {});
  b.p->ok("elegir_tarjeta_preescucha", {{"nombre", nullptr}});
  EXPECT_EQ(tocar(), "Altavoces");

  // Present but failing: no fallback, nothing plays, one line on standard error.
  b.p->ok("elegir_tarjeta_preescucha", {{"nombre", "Auriculares"}});
  b.capa->fallar_apertura({"Auriculares"}, "tarjeta ocupada");
  {
    ErrorCapturado err(b.p->carpeta / "stderr.txt");
    EXPECT_EQ(tocar(), "(nada)");
    EXPECT_EQ(err.esperar_linea(), "[ORQUIL] Pre-escucha: tarjeta ocupada\n");
  }
  EXPECT_EQ(b.capa->flujos_abiertos(), 0u);  // the previous sound stopped too
}

TEST(Preescucha, DosSeguidasCierranLaPrimeraAntesDeAbrirLaSegunda) {
  BancoPreescucha b;
  auto uno = b.wav("uno.wav", continua(8192, 2)), dos = b.wav("dos.wav", continua(16384, 2));
  b.p->ok("preescuchar", {{"ruta", uno}, {"desde", 0}});
  b.p->ok("preescuchar", {{"ruta", dos}, {"desde", 0}});
  EXPECT_TRUE(esperar([&] { return b.capa->aperturas().size() == 2; }));
  EXPECT_TRUE(esperar([&] { return b.capa->bombear(1)[0] == 0.5f; }));
  EXPECT_EQ(b.capa->flujos_abiertos(), 1u);
}

TEST(Preescucha, UnArchivoQueNoSeDecodificaSoloDejaUnaLinea) {
  BancoPreescucha b;
  std::ofstream(b.p->carpeta / "roto.mp3") << std::string(3000, 'x');
  ErrorCapturado err(b.p->carpeta / "stderr.txt");
  b.p->ok("preescuchar", {{"ruta", (b.p->carpeta / "roto.mp3").string()}, {"desde", 0}});
  EXPECT_EQ(err.esperar_linea(), "[ORQUIL] Pre-escucha: el archivo de audio está dañado\n");
  // The card opened first; it closes again once the file is refused.
  EXPECT_TRUE(esperar([&] { return b.capa->flujos_abiertos() == 0; }));
}

TEST(Preescucha, AlCerrarseElProgramaSeCierraSuSalida) {
  BancoPreescucha b;
  b.p->ok("preescuchar", {{"ruta", b.wav("dc.wav", continua(8192, 2))}, {"desde", 0}});
  ASSERT_TRUE(esperar([&] { return b.capa->flujos_abiertos() == 1; }));
  b.p.reset();
  EXPECT_TRUE(esperar([&] { return b.capa->flujos_abiertos() == 0; }));
}

TEST(TarjetasAudio, ElegirSalidaGuardaElNombreTalCualOLaPredeterminadaYSiempreAvisaDelCambio) {
  ContextoPrueba p;
  auto salida = p.ctx->estados().perezoso<SalidaElegida>();
  EXPECT_FALSE(salida->leer());
  EXPECT_FALSE(salida->cambiada.load());
  const std::pair<json, std::optional<std::string>> casos[] = {
      {{{"nombre", "USB"}}, "USB"},
      {{{"nombre", "USB"}}, "USB"},  // the same name again still counts as a change
      {{{"nombre", " USB "}}, " USB "},
      {{{"nombre", " \t\n"}}, std::nullopt},
      {{{"nombre", ""}}, std::nullopt},
      {{{"nombre", nullptr}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [args, esperado] : casos) {
    EXPECT_EQ(p.ok("elegir_salida_audio", args), json(nullptr));
    EXPECT_EQ(salida->leer(), esperado) << args.dump();
    EXPECT_TRUE(salida->cambiada.exchange(false)) << args.dump();
  }
}

TEST(TarjetasAudio, ListaConNombresYPredeterminadasONull) {
  CapaNula::Ajustes a;
  a.manual = true;
  a.salidas = {{"Altavoces", "a", 44100, 2, false}, {"HDMI", "h", 48000, 2, true}, {"HDMI", "h2", 48000, 2, false}};
  a.entradas = {};
  auto capa = CapaNula::crear(a);
  usar_capa_audio(capa);
  {
    ContextoPrueba p;
    EXPECT_EQ(p.ok("listar_tarjetas_audio").dump(),
              R"({"entradas":[],"salidas":["Altavoces","HDMI","HDMI"],"entrada_predeterminada":null,"salida_predeterminada":"HDMI"})");
    capa->fallar_enumeracion(true);
    capa->fijar_dispositivos({{"Altavoces", "a", 44100, 2, false}}, {{"Micro", "m", 48000, 1, true}});
    EXPECT_EQ(p.ok("listar_tarjetas_audio").dump(),
              R"({"entradas":[],"salidas":[],"entrada_predeterminada":"Micro","salida_predeterminada":null})");
  }
  usar_capa_audio(nullptr);
}

}  // namespace
}  // namespace orquil::prueba

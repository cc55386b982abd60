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

const DispositivoAudio kAltavoces{"Altavoces", "altavoces", 48000, 2, true};
const DispositivoAudio kAuriculares{"Auriculares", "auriculares", 48000, 2, false};
const DispositivoAudio kAire{"Consola", "consola", 48000, 2, false};

// A null device layer pumped by the test, with three cards at 48 kHz, installed as the process's;
// the air on the third, so the default card is free for the pre-listen.
struct BancoPreescucha {
  BancoPreescucha() {
    CapaNula::Ajustes a;
    a.manual = true;
    a.salidas = {kAltavoces, kAuriculares, kAire};
    a.entradas = {};
    capa = CapaNula::crear(a);
    usar_capa_audio(capa);
    p = std::make_unique<ContextoPrueba>();
    p->ok("elegir_salida_audio", {{"nombre", "consola"}});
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
    if (nombre == "Auriculares") b.capa->fijar_dispositivos({kAltavoces, kAire}, {});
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
  b.capa->fijar_dispositivos({kAltavoces, kAuriculares, kAire}, {});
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

// Two identical USB interfaces (one friendly name, two unique ones) beside the default card: the
// pre-listen opens only a card that is not the air's and that it can tell apart from it, whichever
// name each is stored by; refused by the command and by the player alike, nothing opened.
TEST(Preescucha, NuncaEnLaTarjetaDelAireNiEnUnaQueNoSeDistingueDeElla) {
  BancoPreescucha b;
  const DispositivoAudio usb1{"USB Audio", "usb-1", 48000, 2, false}, usb2{"USB Audio", "usb-2", 48000, 2, false};
  b.capa->fijar_dispositivos({kAltavoces, usb1, usb2}, {});
  auto ruta = b.wav("dc.wav", continua(8192, 2));
  const std::string el_aire =
      "La tarjeta de pre-escucha \"USB Audio\" es la del aire. Elige otra en 🎙 Micrófono y audio; la pre-escucha "
      "no "
      "sale por la tarjeta del aire.";
  const std::string ambigua =
      "Hay varias tarjetas llamadas \"USB Audio\" y no se sabe cuál es la de pre-escucha. Elígela de nuevo en 🎙 "
      "Micrófono y audio; la pre-escucha no sale por la tarjeta del aire.";
  const std::string predeterminada_al_aire =
      "No hay tarjeta de pre-escucha: la predeterminada es la del aire. Elige una tarjeta de pre-escucha en 🎙 "
      "Micrófono y audio; la pre-escucha no sale por la tarjeta del aire.";
  // [air card stored as, pre-listen card stored as, the card it plays on or the refusal]
  const std::tuple<std::optional<std::string>, std::optional<std::string>, std::string> casos[] = {
      {"usb-1", "usb-2", "usb-2"},
      {"usb-2", "usb-1", "usb-1"},
      {"usb-1", "usb-1", el_aire},
      {"usb-1", "USB Audio", ambigua},  // old settings: a friendly name two cards bear
      {"usb-1", std::nullopt, "altavoces"},
      {std::nullopt, std::nullopt, predeterminada_al_aire},
      {"altavoces", std::nullopt, predeterminada_al_aire},
      {"Altavoces", std::nullopt, predeterminada_al_aire},  // a friendly name one card bears is that card
      {"Altavoces", "usb-2", "usb-2"},
      {"no-conectada", std::nullopt, predeterminada_al_aire},  // the air falls back to the default
  };
  for (const auto& [aire, tarjeta, esperado] : casos) {
    const std::string caso = aire.value_or("(ninguna)") + " / " + tarjeta.value_or("(ninguna)");
    b.p->ok("elegir_salida_audio", {{"nombre", aire ? json(*aire) : json(nullptr)}});
    b.p->ok("elegir_tarjeta_preescucha", {{"nombre", tarjeta ? json(*tarjeta) : json(nullptr)}});
    const int intentos = b.capa->intentos();
    if (esperado.find(' ') == std::string::npos) {
      b.p->ok("preescuchar", {{"ruta", ruta}, {"desde", 0}});
      EXPECT_TRUE(esperar([&] { return b.capa->intentos() > intentos; })) << caso;
      EXPECT_TRUE(esperar([&] { return b.capa->flujos_abiertos() == 1; })) << caso;
      const auto abiertas = b.capa->aperturas();
      const std::string nombre = esperado == "altavoces" ? "Altavoces" : "USB Audio";
      EXPECT_EQ(abiertas.back(), nombre) << caso;
      b.p->ok("detener_preescucha");
      EXPECT_TRUE(esperar([&] { return b.capa->flujos_abiertos() == 0; })) << caso;
      continue;
    }
    EXPECT_EQ(b.p->error("preescuchar", {{"ruta", ruta}, {"desde", 0}}), esperado) << caso;
    ErrorCapturado err(b.p->carpeta / "stderr.txt");
    EXPECT_TRUE(b.p->ctx->estados().perezoso<Preescucha>()->enviar(preescucha::Reproducir{ruta, 0}).ok());
    EXPECT_EQ(err.esperar_linea(), "[ORQUIL] Pre-escucha: " + esperado + "\n") << caso;
    EXPECT_EQ(b.capa->intentos(), intentos) << caso;
  }

  // The card the engine's output is open on is the air, whatever is chosen meanwhile.
  b.p->ok("elegir_salida_audio", {{"nombre", "usb-2"}});
  EstadoAire en_usb1;
  en_usb1.id = "usb-1";
  b.p->ctx->estados().perezoso<SalidaElegida>()->fijar_aire(en_usb1);
  b.p->ok("elegir_tarjeta_preescucha", {{"nombre", "usb-1"}});
  EXPECT_EQ(b.p->error("preescuchar", {{"ruta", ruta}, {"desde", 0}}), el_aire);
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

TEST(TarjetasAudio, ElegirSalidaGuardaElNombreTalCualOLaPredeterminadaYSiempreDespiertaAlMotor) {
  ContextoPrueba p;
  auto salida = p.ctx->estados().perezoso<SalidaElegida>();
  EXPECT_FALSE(salida->leer());
  int despertado = 0;
  salida->fijar_despertador([&] { ++despertado; });
  const std::pair<json, std::optional<std::string>> casos[] = {
      {{{"nombre", "USB"}}, "USB"},          {{{"nombre", "USB"}}, "USB"},  // the same name again: the engine looks,
                                                                            // and finds nothing to do
      {{{"nombre", " USB "}}, " USB "},      {{{"nombre", " \t\n"}}, std::nullopt}, {{{"nombre", ""}}, std::nullopt},
      {{{"nombre", nullptr}}, std::nullopt}, {json::object(), std::nullopt},
  };
  for (const auto& [args, esperado] : casos) {
    EXPECT_EQ(p.ok("elegir_salida_audio", args), json(nullptr));
    EXPECT_EQ(salida->leer(), esperado) << args.dump();
    EXPECT_EQ(std::exchange(despertado, 0), 1) << args.dump();
  }
  salida->fijar_despertador(nullptr);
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
    // Friendly names to show, unique names to store: the two HDMI cards are told apart only by these.
    EXPECT_EQ(
        p.ok("listar_tarjetas_audio").dump(),
        R"({"entradas":[],"salidas":["Altavoces","HDMI","HDMI"],"entrada_predeterminada":null,"salida_predeterminada":"HDMI",)"
        R"("dispositivos_entrada":[],"dispositivos_salida":[{"id":"a","nombre":"Altavoces"},{"id":"h","nombre":"HDMI"},)"
        R"({"id":"h2","nombre":"HDMI"}],"id_entrada_predeterminada":null,"id_salida_predeterminada":"h","sin_servidor":false})");
    capa->fallar_enumeracion(true);
    capa->fijar_dispositivos({{"Altavoces", "a", 44100, 2, false}}, {{"Micro", "m", 48000, 1, true}});
    EXPECT_EQ(p.ok("listar_tarjetas_audio").dump(),
              R"({"entradas":[],"salidas":[],"entrada_predeterminada":"Micro","salida_predeterminada":null,)"
              R"("dispositivos_entrada":[],"dispositivos_salida":[],"id_entrada_predeterminada":"m",)"
              R"("id_salida_predeterminada":null,"sin_servidor":false})");
  }
  usar_capa_audio(nullptr);
}

}  // namespace
}  // namespace orquil::prueba

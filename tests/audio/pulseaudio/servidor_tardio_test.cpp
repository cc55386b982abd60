// The real program started before its sound server, as at a station's boot: it plays on the null
// output and says so, then moves to the chosen card as soon as the server comes, and again after
// the server is killed and started anew. Judged by what the card's monitor records and by what
// `listar_tarjetas_audio` lists, on a private PulseAudio of its own (not the suite's shared one).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "servidor_pulse.hpp"

namespace orquil::prueba {
namespace {

// A PulseAudio on a socket in a folder of its own, with two cards that share a friendly name (two
// identical USB interfaces), started and killed when the test says.
class PulsePropio {
 public:
  std::string servidor() const { return "unix:" + (carpeta_ / "native").string(); }

  void arrancar() {
    auto guion = carpeta_ / "orquil.pa";
    std::ofstream(guion) << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                         << (carpeta_ / "native").string() << "\n"
                         << "load-module module-null-sink sink_name=usb_1 rate=44100 "
                            "sink_properties=device.description=\"USB\\ Audio\"\n"
                         << "load-module module-null-sink sink_name=usb_2 rate=44100 "
                            "sink_properties=device.description=\"USB\\ Audio\"\n"
                         << "set-default-sink usb_1\n";
    pid_ = lanzar_pulseaudio(carpeta_.ruta().string(), guion.string(), "a");
    ASSERT_TRUE(esperar([&] { return pactl("info") == 0; }, 20000)) << "PulseAudio no arrancó";
  }

  // As a crash or an update does: no goodbye to its clients.
  void matar() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::error_code ec;
    std::filesystem::remove(carpeta_ / "native", ec);
  }
  ~PulsePropio() { matar(); }

  int pactl(const std::string& args) const {
    return std::system(("PULSE_SERVER=" + servidor() + " pactl " + args + " >/dev/null 2>&1").c_str());
  }

  const CarpetaTemporal& carpeta() const { return carpeta_; }

 private:
  CarpetaTemporal carpeta_;
  pid_t pid_ = -1;
};

// parecord on a card's monitor into a file; the RMS of what it recorded since the last look.
class Grabadora {
 public:
  Grabadora(const PulsePropio& pulse, const std::string& monitor, std::filesystem::path ruta) : ruta_(std::move(ruta)) {
    std::filesystem::remove(ruta_);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      setenv("PULSE_SERVER", pulse.servidor().c_str(), 1);
      execlp("parecord", "parecord", ("--device=" + monitor).c_str(), "--raw", "--format=float32le", "--rate=44100",
             "--channels=2", "--latency-msec=50", ruta_.c_str(), (char*)nullptr);
      _exit(127);
    }
  }
  ~Grabadora() {
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
  }
  // RMS of the samples recorded since the last call (0 when nothing new), read as whole frames.
  double rms_nuevo() {
    std::ifstream f(ruta_, std::ios::binary);
    f.seekg(0, std::ios::end);
    size_t tam = size_t(std::max<std::streamoff>(f.tellg(), 0)) / 8 * 8;
    if (tam <= leidos_) return 0;
    std::vector<float> m((tam - leidos_) / 4);
    f.seekg(std::streamoff(leidos_));
    f.read(reinterpret_cast<char*>(m.data()), std::streamsize(m.size() * 4));
    leidos_ = tam;
    double suma = 0;
    for (float x : m) suma += double(x) * x;
    return std::sqrt(suma / double(m.size()));
  }
  // Whether the programme is heard on this card: a quarter second of the tone recorded.
  bool suena(int ms = 20000) {
    return esperar([&] { return rms_nuevo() > 0.1 && rms_nuevo() > 0.1; }, ms);
  }

 private:
  std::filesystem::path ruta_;
  pid_t pid_ = -1;
  size_t leidos_ = 0;
};

std::vector<std::string> ids_salida(const json& tarjetas) {
  std::vector<std::string> v;
  for (const auto& d : tarjetas.value("dispositivos_salida", json::array())) v.push_back(d.value("id", ""));
  return v;
}

TEST(ServidorTardio, ElProgramaPasaALaTarjetaElegidaCuandoLlegaElServidorYCuandoVuelve) {
  PulsePropio pulse;
  // Nothing listens on the socket yet: the program starts on the null output.
  ServidorPrueba s(
      std::vector<std::pair<std::string, std::string>>{{"ORQUIL_AUDIO", ""}, {"PULSE_SERVER", pulse.servidor()}});
  escribir_wav(s.carpeta / "tono.wav", tono(120, 440, 0.5, 2, 44100), 2, 44100);
  auto ok = [&](const char* c, json a = json::object()) {
    auto r = s.comando(c, a);
    EXPECT_EQ(r["ok"], true) << c << ": " << r.dump();
    return r["valor"];
  };

  auto antes = ok("listar_tarjetas_audio");
  EXPECT_EQ(antes["salidas"], json::array({"Salida nula"}));
  EXPECT_EQ(antes["sin_servidor"], true);
  // The second of two identical cards is the air, chosen by its unique name.
  ok("elegir_salida_audio", {{"nombre", "usb_2"}});
  ok("reproducir_audio", {{"ruta", (s.carpeta / "tono.wav").string()}, {"ganancia", 1.0}});

  for (const char* vez : {"llega tarde", "vuelve tras caerse"}) {
    SCOPED_TRACE(vez);
    pulse.arrancar();
    // The cards are listed once the server is there, each by its unique name.
    EXPECT_TRUE(esperar(
        [&] {
          auto t = ok("listar_tarjetas_audio");
          return t["sin_servidor"] == false && ids_salida(t) == std::vector<std::string>{"usb_1", "usb_2"};
        },
        20000))
        << ok("listar_tarjetas_audio").dump();
    Grabadora aire(pulse, "usb_2.monitor", pulse.carpeta() / "aire.raw");
    Grabadora otra(pulse, "usb_1.monitor", pulse.carpeta() / "otra.raw");
    EXPECT_TRUE(aire.suena()) << "the programme did not reach the chosen card";
    EXPECT_LT(otra.rms_nuevo(), 0.01) << "the programme played on the other card of the same name";
    pulse.matar();
    EXPECT_TRUE(esperar([&] { return ok("listar_tarjetas_audio")["sin_servidor"] == true; }, 20000));
  }
  ok("detener_audio");
}

}  // namespace
}  // namespace orquil::prueba

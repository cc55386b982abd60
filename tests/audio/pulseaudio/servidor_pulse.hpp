#pragma once
// A real PulseAudio in user mode for the tests of this folder, on a private socket in a temporary
// folder, with two null sinks (their own descriptions and rates) and one null source. It is started
// once per test program, before any test runs, and stopped at the end; the kernel kills it if the
// test program dies first.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "apoyo.hpp"
#include "audio/capa_pulse.hpp"
#include "audio_fixturas.hpp"

namespace orquil::prueba {

// PulseAudio in user mode with `guion` as its whole configuration, its home and runtime in
// `carpeta`, its log in carpeta/pulse.log (opened with `modo_log`); the kernel kills it if the test
// program dies first. Answers its pid.
inline pid_t lanzar_pulseaudio(const std::string& carpeta, const std::string& guion, const char* modo_log) {
  const Lanzamiento pulse({"pulseaudio", "--daemonize=no", "--system=false", "-n", "--exit-idle-time=-1",
                           "--use-pid-file=no", "--disable-shm=yes", "--log-level=error", "-F", guion},
                          {{"HOME", carpeta}, {"XDG_RUNTIME_DIR", carpeta}, {"XDG_CONFIG_HOME", carpeta}});
  const int log = abrir_para_hijo(carpeta + "/pulse.log", std::string(modo_log).starts_with("a"));
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pulse.ejecutar(-1, log);
  }
  if (log >= 0) close(log);
  return pid;
}

class ServidorPulse : public ::testing::Environment {
 public:
  std::string socket() const { return (carpeta_.ruta() / "native").string(); }

  void SetUp() override {
    auto guion = carpeta_ / "orquil.pa";
    std::ofstream(guion) << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket() << "\n"
                         << "load-module module-null-sink sink_name=tarjeta_a rate=44100 "
                            "sink_properties=device.description=\"Tarjeta\\ A\"\n"
                         << "load-module module-null-sink sink_name=tarjeta_b rate=48000 "
                            "sink_properties=device.description=\"Tarjeta\\ B\"\n"
                         << "load-module module-null-source source_name=micro rate=48000 channels=1 "
                            "description=Micrófono\\ de\\ prueba\n"
                         << "set-default-sink tarjeta_a\n"
                         << "set-default-source micro\n";
    pid_ = lanzar_pulseaudio(carpeta_.ruta().string(), guion.string(), "w");
    setenv("PULSE_SERVER", ("unix:" + socket()).c_str(), 1);
    unsetenv("ORQUIL_AUDIO");
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < limite) {
      // The process's device layer is this server, whatever ORQUIL_AUDIO says later.
      if (auto capa = conectar_pulseaudio()) return usar_capa_audio(*capa);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "PulseAudio no arrancó";
  }

  void TearDown() override {
    usar_capa_audio(nullptr);
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  // Runs a PulseAudio command-line tool against this server; answers its exit status.
  int pactl(const std::string& args) const {
    return std::system(("PULSE_SERVER=unix:" + socket() + " pactl " + args + " >/dev/null 2>&1").c_str());
  }
  // The same, answering what it printed.
  std::string pactl_salida(const std::string& args) const {
    std::string salida;
    if (FILE* f = popen(("PULSE_SERVER=unix:" + socket() + " pactl " + args + " 2>/dev/null").c_str(), "r")) {
      char b[512];
      while (size_t n = fread(b, 1, sizeof b, f)) salida.append(b, n);
      pclose(f);
    }
    return salida;
  }

 private:
  CarpetaTemporal carpeta_;
  pid_t pid_ = -1;
};

// A PulseAudio of a test's own, on a socket in a folder of its own, whose configuration is
// `modulos` (after the protocol line); started, killed and started again when the test says, as a
// crash or an update does.
class PulsePropio {
 public:
  explicit PulsePropio(std::string modulos) : modulos_(std::move(modulos)) {}
  ~PulsePropio() { matar(); }

  std::string servidor() const { return "unix:" + (carpeta_ / "native").string(); }

  void arrancar() {
    auto guion = carpeta_ / "orquil.pa";
    std::ofstream(guion) << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                         << (carpeta_ / "native").string() << "\n"
                         << modulos_;
    pid_ = lanzar_pulseaudio(carpeta_.ruta().string(), guion.string(), "a");
    ASSERT_TRUE(esperar([&] { return pactl("info") == 0; }, 20000)) << "PulseAudio no arrancó";
  }

  // No goodbye to its clients.
  void matar() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::error_code ec;
    std::filesystem::remove(carpeta_ / "native", ec);
  }

  int pactl(const std::string& args) const {
    return std::system(("PULSE_SERVER=" + servidor() + " pactl " + args + " >/dev/null 2>&1").c_str());
  }
  std::string pactl_salida(const std::string& args) const {
    std::string salida;
    if (FILE* f = popen(("PULSE_SERVER=" + servidor() + " pactl " + args + " 2>/dev/null").c_str(), "r")) {
      char b[512];
      while (size_t n = fread(b, 1, sizeof b, f)) salida.append(b, n);
      pclose(f);
    }
    return salida;
  }
  // Loads a module (a card plugged in); answers its index, empty when it failed.
  std::string cargar(const std::string& modulo) const {
    std::string i = pactl_salida("load-module " + modulo);
    while (!i.empty() && (i.back() == '\n' || i.back() == ' ')) i.pop_back();
    return i;
  }
  // Unloads it (the card unplugged).
  void descargar(const std::string& indice) const { pactl("unload-module " + indice); }

  // The streams that play on a card now, by their index: the server's own word on where each goes.
  std::set<std::string> flujos_en(const std::string& tarjeta) const {
    std::string indice;
    std::istringstream sinks(pactl_salida("list short sinks"));
    for (std::string l; std::getline(sinks, l);) {
      std::istringstream c(l);
      std::string i, nombre;
      c >> i >> nombre;
      if (nombre == tarjeta) indice = i;
    }
    std::set<std::string> v;
    std::istringstream entradas(pactl_salida("list short sink-inputs"));
    for (std::string l; std::getline(entradas, l);) {
      std::istringstream c(l);
      std::string i, sink;
      c >> i >> sink;
      if (!indice.empty() && sink == indice) v.insert(i);
    }
    return v;
  }

  const CarpetaTemporal& carpeta() const { return carpeta_; }

 private:
  std::string modulos_;
  CarpetaTemporal carpeta_;
  pid_t pid_ = -1;
};

// parecord on a card's monitor into a file, read back as it grows in windows of 50 ms of the left
// channel (44.1 kHz): the level of each tone asked for, whether a click (a jump the tones
// themselves cannot make) and whether a hole (a run of more than 2 ms of nothing) falls in it.
// The monitor records only while something plays on the card: its positions are the card's own
// time while the air or anything else plays there.
class Grabadora {
 public:
  static constexpr size_t kVentana = 2205;
  struct Ventana {
    std::vector<double> nivel;  // per tone, in the order given
    bool chasquido = false;
    bool hueco = false;
  };

  Grabadora(const std::string& servidor, const std::string& monitor, std::filesystem::path ruta,
            std::vector<double> tonos)
      : ruta_(std::move(ruta)), tonos_(std::move(tonos)) {
    std::filesystem::remove(ruta_);
    const Lanzamiento parecord({"parecord", "--device=" + monitor, "--raw", "--format=float32le", "--rate=44100",
                                "--channels=2", "--latency-msec=20", ruta_.string()},
                               {{"PULSE_SERVER", servidor}});
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      parecord.ejecutar();
    }
  }
  ~Grabadora() { parar(); }
  void parar() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Reads the whole windows recorded since the last call; answers all of them so far.
  const std::vector<Ventana>& leer() {
    std::ifstream f(ruta_, std::ios::binary);
    f.seekg(0, std::ios::end);
    const size_t tam = size_t(std::max<std::streamoff>(f.tellg(), 0));
    const size_t bytes = kVentana * 8;
    const size_t nuevas = (tam - std::min(tam, leidos_)) / bytes;
    if (nuevas == 0) return v_;
    std::vector<float> m(nuevas * kVentana * 2);
    f.seekg(std::streamoff(leidos_));
    f.read(reinterpret_cast<char*>(m.data()), std::streamsize(m.size() * 4));
    leidos_ += nuevas * bytes;
    for (size_t w = 0; w < nuevas; ++w) {
      Ventana v;
      std::vector<float> izq(kVentana);
      for (size_t i = 0; i < kVentana; ++i) izq[i] = m[(w * kVentana + i) * 2];
      for (double hz : tonos_) v.nivel.push_back(amplitud(izq.data(), kVentana, hz, 44100));
      for (size_t i = 0; i < kVentana; ++i) {
        const float x = izq[i];
        // The fourth difference: under 0.02 for the tests' tones (3 kHz at half scale), about six
        // times the jump itself for a click.
        if (previas_ >= 4) {
          double d4 = x - 4.0 * h_[3] + 6.0 * h_[2] - 4.0 * h_[1] + h_[0];
          if (std::fabs(d4) > 0.05) v.chasquido = true;
        }
        for (int k = 0; k < 3; ++k) h_[k] = h_[k + 1];
        h_[3] = x;
        ++previas_;
        callado_ = std::fabs(x) < 1e-3 ? callado_ + 1 : 0;
        if (callado_ > 88) v.hueco = true;
      }
      v_.push_back(std::move(v));
    }
    return v_;
  }
  size_t total() const { return v_.size(); }
  // The first window from `desde` on where tone `t` reaches `minimo`; total() when none.
  size_t primera(size_t t, double minimo, size_t desde = 0) const {
    for (size_t i = desde; i < v_.size(); ++i)
      if (v_[i].nivel[t] >= minimo) return i;
    return v_.size();
  }
  size_t cuantas(size_t desde, const std::function<bool(const Ventana&)>& que) const {
    return size_t(std::count_if(v_.begin() + long(std::min(desde, v_.size())), v_.end(), que));
  }

 private:
  std::filesystem::path ruta_;
  std::vector<double> tonos_;
  pid_t pid_ = -1;
  size_t leidos_ = 0;
  std::vector<Ventana> v_;
  double h_[4] = {0, 0, 0, 0};
  size_t previas_ = 0, callado_ = 0;
};

// The one server of this test program.
inline ServidorPulse* servidor_pulse = static_cast<ServidorPulse*>(
    ::testing::AddGlobalTestEnvironment(new ServidorPulse));

}  // namespace orquil::prueba

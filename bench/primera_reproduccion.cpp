// The first play of a freshly started program: the real binary in server mode on a private
// PulseAudio with a null card, `reproducir_audio` sent 2 s after it printed its address (the least
// a page takes to open and ask for anything), and the time from the command to the first sound on
// the card's monitor. Seven fresh servers on the machine as it is, seven more with a busy loop on
// every core. Goal: the median within 250 ms in both (a play is heard within 250 ms of its
// command, the first of a process too). The same with two and four busy loops per core is printed
// after, without a goal: there the play often comes before the libraries' background load ends
// and loads the rest itself, at its own priority, among that many busy loops. The same with the
// play sent the moment the address appears is printed beside, without a goal: that play races the
// libraries' load itself.
//   bench_primera_reproduccion                 this build's program
//   bench_primera_reproduccion /ruta/a/orquil  that program too, each round run right after this
//                                              build's, under the same load
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apoyo_bench.hpp"
#include "metas_bench.hpp"

namespace {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

constexpr int kRondas = 7;
// The least a page takes from the server's start to its first command: the window or a browser
// opens it, it loads, signs in and reads the station's state before any button can be pressed.
constexpr int kEsperaPaginaMs = 2000;
constexpr int kHz = 48000;

pid_t lanzar(const std::vector<std::string>& args, int salida = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (salida >= 0) dup2(salida, 1);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> v;
    for (auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    execvp(v[0], v.data());
    _exit(127);
  }
  return pid;
}

void terminar(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A stereo 16-bit WAV of a 440 Hz tone at half scale, from its very first sample.
void escribir_tono(const fs::path& ruta, int segundos) {
  const uint32_t frames = uint32_t(segundos) * kHz, bytes = frames * 4;
  std::ofstream f(ruta, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(kHz), u32(kHz * 4), u16(4),
      u16(16), f.write("data", 4), u32(bytes);
  for (uint32_t i = 0; i < frames; ++i) {
    auto s = int16_t(std::lround(16383.0 * std::sin(2 * M_PI * 440.0 * (double(i) + 0.5) / kHz)));
    u16(uint16_t(s)), u16(uint16_t(s));
  }
}

// The card's monitor, read as it comes: the moment the first sound arrived after `armar()`.
class Monitor {
 public:
  explicit Monitor(const std::string& servidor) {
    int tubo[2];
    if (pipe(tubo) != 0) std::abort();
    pid_ = lanzar({"env", "PULSE_SERVER=" + servidor, "parec", "--device=tarjeta.monitor", "--format=float32le",
                   "--rate=48000", "--channels=2", "--raw", "--latency-msec=5"},
                  tubo[1]);
    close(tubo[1]);
    fd_ = tubo[0];
    hilo_ = std::thread([this] {
      std::vector<float> b(1024);
      for (;;) {
        ssize_t n = read(fd_, b.data(), b.size() * sizeof(float));
        if (n <= 0) return;
        const auto ahora = Reloj::now();
        bool suena = false;
        for (size_t i = 0; i < size_t(n) / sizeof(float) && !suena; ++i) suena = std::fabs(b[i]) > 0.01f;
        std::lock_guard l(m_);
        if (suena) ultimo_ = ahora;
        if (suena && armado_.load() && !sonido_) sonido_ = ahora;
      }
    });
  }
  ~Monitor() {
    terminar(pid_);
    hilo_.join();
    close(fd_);
  }
  void armar() {
    std::lock_guard l(m_);
    sonido_.reset();
    armado_ = true;
  }
  // Waits (up to 10 s) until nothing was heard for 300 ms.
  bool esperar_silencio() {
    for (auto fin = Reloj::now() + std::chrono::seconds(10); Reloj::now() < fin;) {
      {
        std::lock_guard l(m_);
        if (Reloj::now() - ultimo_ > std::chrono::milliseconds(300)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The first sound since armar(), waited for up to 30 s (a first play among four busy loops per
  // core took up to 8 s).
  std::optional<Reloj::time_point> esperar_sonido() {
    for (auto fin = Reloj::now() + std::chrono::seconds(30); Reloj::now() < fin;) {
      {
        std::lock_guard l(m_);
        if (sonido_) {
          armado_ = false;
          return sonido_;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    armado_ = false;
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread hilo_;
  std::mutex m_;
  std::atomic<bool> armado_{false};
  std::optional<Reloj::time_point> sonido_;
  Reloj::time_point ultimo_{};
};

struct Tiempos {
  std::optional<double> primera, segunda;  // ms from the command to its first sound
  bool cargado = false;                    // the decoder's libraries were there when the first was sent
};

// `reproducir_audio` sent `espera_ms` after a fresh server printed its address, then, once it was
// stopped and silent, the same play again: what a play costs with nothing left to load.
Tiempos primera(const std::string& binario, const std::string& servidor, const fs::path& tono, Monitor& monitor,
                int espera_ms) {
  auto datos = carpeta_temporal();
  int tubo[2];
  if (pipe(tubo) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(tubo[1], 1);
    std::freopen("/dev/null", "w", stderr);
    setenv("ORQUIL_DATOS", datos.c_str(), 1);
    setenv("PULSE_SERVER", servidor.c_str(), 1);
    unsetenv("ORQUIL_AUDIO");
    execl(binario.c_str(), binario.c_str(), "--servidor", (char*)nullptr);
    _exit(127);
  }
  close(tubo[1]);
  FILE* salida = fdopen(tubo[0], "r");
  char linea[512] = {0};
  Tiempos t;
  if (fgets(linea, sizeof linea, salida)) {
    std::string url = linea;
    httplib::Client c("127.0.0.1", std::stoi(url.substr(url.find("127.0.0.1:") + 10)));
    std::string token = url.substr(url.find("?t=") + 3);
    token.erase(token.find_last_not_of("\r\n") + 1);
    c.set_read_timeout(30, 0);
    c.set_keep_alive(true);
    auto pedir = [&](const std::string& nombre, const std::string& cuerpo) {
      auto r = c.Post(("/api/cmd/" + nombre).c_str(), {{"X-Orquil-Token", token}}, cuerpo, "application/json");
      return r && r->status == 200 && r->body.find("\"ok\":true") != std::string::npos;
    };
    const std::string reproducir = "{\"ruta\":\"" + tono.string() + "\",\"ganancia\":1.0}";
    auto medir = [&]() -> std::optional<double> {
      monitor.armar();
      const auto inicio = Reloj::now();
      if (!pedir("reproducir_audio", reproducir)) return std::nullopt;
      if (auto s = monitor.esperar_sonido()) return std::chrono::duration<double, std::milli>(*s - inicio).count();
      return std::nullopt;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(espera_ms));
    std::ifstream mapas("/proc/" + std::to_string(pid) + "/maps");
    t.cargado = std::string(std::istreambuf_iterator<char>(mapas), {}).find("libavformat") != std::string::npos;
    t.primera = medir();
    if (t.primera && pedir("detener_audio", "{}") && monitor.esperar_silencio()) t.segunda = medir();
  }
  terminar(pid);
  fclose(salida);
  fs::remove_all(datos);
  return t;
}

// `por_nucleo` busy loops per core for as long as it lives.
class NucleosOcupados {
 public:
  explicit NucleosOcupados(unsigned por_nucleo) {
    for (unsigned i = 0; i < por_nucleo * std::max(1u, std::thread::hardware_concurrency()); ++i)
      pids_.push_back(lanzar({"sh", "-c", "while :; do :; done"}));
  }
  ~NucleosOcupados() {
    for (pid_t p : pids_) terminar(p);
  }

 private:
  std::vector<pid_t> pids_;
};

double mediana(std::vector<double> v) {
  if (v.empty()) return 1e9;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string lista(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += (s.empty() ? "" : " ") + std::to_string(int(std::lround(x)));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const char* otra_build = std::getenv("ORQUIL_BINARIO_BENCH");
  const std::string nuestro = otra_build && *otra_build ? otra_build : ORQUIL_BINARIO;
  const std::string otro = argc > 1 ? argv[1] : "";
  char plantilla[] = "/tmp/orquil-primera-XXXXXX";
  fs::path carpeta = mkdtemp(plantilla);
  auto guion = carpeta / "orquil.pa";
  std::ofstream(guion) << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                       << (carpeta / "native").string()
                       << "\nload-module module-null-sink sink_name=tarjeta rate=48000\nset-default-sink tarjeta\n";
  const std::string servidor = "unix:" + (carpeta / "native").string();
  setenv("HOME", carpeta.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", carpeta.c_str(), 1);
  setenv("XDG_CONFIG_HOME", carpeta.c_str(), 1);
  pid_t pulse = lanzar({"pulseaudio", "--daemonize=no", "--system=false", "-n", "--exit-idle-time=-1",
                        "--use-pid-file=no", "--disable-shm=yes", "--log-level=error", "-F", guion.string()});
  for (int i = 0; i < 150 && !fs::exists(carpeta / "native"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const fs::path tono = carpeta / "tono.wav";
  escribir_tono(tono, 30);
  bool fallo = false;
  {
    Monitor monitor(servidor);
    for (unsigned por_nucleo : {0u, 1u, 2u, 4u}) {
      std::optional<NucleosOcupados> ocupados;
      if (por_nucleo) ocupados.emplace(por_nucleo);
      for (int espera_ms : {0, kEsperaPaginaMs}) {
        std::vector<double> nuestras, otras, segundas, otras_segundas;
        int cargados = 0;
        for (int r = 0; r < kRondas; ++r) {
          auto t = primera(nuestro, servidor, tono, monitor, espera_ms);
          if (t.primera) nuestras.push_back(*t.primera);
          if (t.segunda) segundas.push_back(*t.segunda);
          cargados += t.cargado;
          if (!otro.empty()) {
            auto o = primera(otro, servidor, tono, monitor, espera_ms);
            if (o.primera) otras.push_back(*o.primera);
            if (o.segunda) otras_segundas.push_back(*o.segunda);
          }
        }
        std::string carga;
        std::getline(std::ifstream("/proc/loadavg"), carga);
        const std::string como =
            std::string(por_nucleo == 0   ? "con la máquina como está"
                        : por_nucleo == 1 ? "con todos los núcleos ocupados"
                                          : "con " + std::to_string(por_nucleo) + " bucles ocupados por núcleo") +
            (espera_ms ? ", pedida " + std::to_string(espera_ms) + " ms después de arrancar"
                       : ", pedida al aparecer la dirección");
        std::printf(
            "primera reproducción %s (carga %s), ms: este programa %s (mediana %.0f; la segunda %.0f; "
            "decodificador ya cargado en %d de %d)",
            como.c_str(), carga.substr(0, carga.find(' ')).c_str(), lista(nuestras).c_str(), mediana(nuestras),
            mediana(segundas), cargados, kRondas);
        if (!otro.empty())
          std::printf("; %s: %s (mediana %.0f; la segunda %.0f)", otro.c_str(), lista(otras).c_str(), mediana(otras),
                      mediana(otras_segundas));
        std::printf("\n");
        std::fflush(stdout);
        fallo = fallo || int(nuestras.size()) < kRondas;
        // A play sent the moment the address appears races the load itself, which no priority can
        // shorten: it is printed, and judged only where a page could have asked for it, on a machine
        // with at most one busy loop per core.
        if (espera_ms && por_nucleo <= 1)
          metas::como_maximo("reproducir_audio → primer sonido, primera de un servidor recién arrancado, " + como,
                             int(nuestras.size()) < kRondas ? 1e9 : mediana(nuestras), 250, "ms");
      }
    }
  }
  terminar(pulse);
  fs::remove_all(carpeta);
  if (fallo) std::printf("alguna reproducción no sonó en 30 s\n");
  return metas::informar(argv[0]) ? 0 : 1;
}

// The on-air output on a machine with every core busy: a private PulseAudio with a null card, the
// engine playing a continuous tone on it, a busy loop on every core, and the card's monitor
// recorded for 60 s, three rounds. A dropout is a stretch of 5 ms or more of exact silence inside
// the tone (the card plays zeros when the output was not filled in time). Goal: none at all. Each
// round also prints the load average and, for the output's thread and each of the sound server's,
// how it was scheduled and the longest it was kept waiting for a processor. The sound server runs
// as a desktop runs it (its main thread, which carries every block to the card, at a raised nice
// level, not in real time): a dropout that comes with that thread kept waiting longer than the
// output's queue is the server's, and the printed waits show it.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/capa_pulse.hpp"
#include "audio/hilos_motor.hpp"
#include "audio/motor.hpp"
#include "metas_bench.hpp"

namespace {

using namespace orquil;
namespace fs = std::filesystem;

constexpr int kRondas = 3;
constexpr int kSegundos = 60;
constexpr int kHz = 48000;

pid_t lanzar(const std::vector<std::string>& args, const std::string& salida = "") {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!salida.empty()) std::freopen(salida.c_str(), "w", stdout);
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
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A stereo 16-bit WAV of a 440 Hz tone at half scale.
void escribir_tono(const fs::path& ruta, int segundos) {
  const uint32_t frames = uint32_t(segundos) * kHz, bytes = frames * 4;
  std::ofstream f(ruta, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(kHz), u32(kHz * 4), u16(4),
      u16(16), f.write("data", 4), u32(bytes);
  for (uint32_t i = 0; i < frames; ++i) {
    auto s = int16_t(std::lround(16383.0 * std::sin(2 * M_PI * 440.0 * double(i) / kHz)));
    u16(uint16_t(s)), u16(uint16_t(s));
  }
}

// Stretches of 5 ms or more of exact zeros between the first and the last sound of the recording.
int cortes(const fs::path& grabacion) {
  std::ifstream f(grabacion, std::ios::binary);
  std::vector<char> crudo((std::istreambuf_iterator<char>(f)), {});
  size_t frames = crudo.size() / 8;
  const float* x = reinterpret_cast<const float*>(crudo.data());
  size_t primero = 0, ultimo = frames;
  while (primero < frames && x[2 * primero] == 0.0f) ++primero;
  while (ultimo > primero && x[2 * (ultimo - 1)] == 0.0f) --ultimo;
  int n = 0;
  size_t ceros = 0;
  for (size_t i = primero; i < ultimo; ++i) {
    if (x[2 * i] == 0.0f && x[2 * i + 1] == 0.0f) {
      ++ceros;
      continue;
    }
    // A sine crosses zero one sample at a time; only a run of silence is a dropout.
    if (ceros >= size_t(kHz / 200)) {
      ++n;
      std::printf("  corte de %.0f ms a los %.2f s\n", double(ceros) * 1000.0 / kHz, double(i - primero) / kHz);
    }
    ceros = 0;
  }
  return n;
}

// How a thread is scheduled: real time with its priority, or its nice level.
std::string planificacion(pid_t hilo) {
  int politica = sched_getscheduler(hilo) & ~SCHED_RESET_ON_FORK;
  sched_param p{};
  sched_getparam(hilo, &p);
  return politica == SCHED_FIFO || politica == SCHED_RR
             ? "tiempo real " + std::to_string(p.sched_priority)
             : "nice " + std::to_string(getpriority(PRIO_PROCESS, id_t(hilo)));
}

struct HiloVigilado {
  pid_t id = 0;
  std::string nombre;
};

// The threads of a process with their names.
std::vector<HiloVigilado> hilos_de(const std::string& proceso) {
  std::vector<HiloVigilado> v;
  std::error_code e;
  for (const auto& t : fs::directory_iterator("/proc/" + proceso + "/task", e)) {
    HiloVigilado h{pid_t(std::stoi(t.path().filename().string())), ""};
    std::getline(std::ifstream(t.path() / "comm"), h.nombre);
    v.push_back(h);
  }
  return v;
}

// The time a thread has spent ready to run without a processor, by the kernel's own count.
uint64_t espera_ns(pid_t hilo) {
  uint64_t cpu = 0, espera = 0;
  std::ifstream("/proc/" + std::to_string(hilo) + "/schedstat") >> cpu >> espera;
  return espera;
}

// Watches how long the output's thread and every thread of the sound server wait for a processor:
// a dropout needs one of them to be kept waiting for most of what the server holds queued. The
// count is read every 10 ms; the largest growth between two readings is the longest wait (or a few
// short ones together).
class EsperasPorProcesador {
 public:
  explicit EsperasPorProcesador(std::vector<HiloVigilado> hilos) : hilos_(std::move(hilos)), mayor_(hilos_.size(), 0) {
    hilo_ = std::thread([this] {
      // Real time where allowed, so that the readings themselves are not the ones kept waiting.
      sched_param p{};
      p.sched_priority = 1;
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
      std::vector<uint64_t> antes(hilos_.size());
      for (size_t i = 0; i < hilos_.size(); ++i) antes[i] = espera_ns(hilos_[i].id);
      while (!parar_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (size_t i = 0; i < hilos_.size(); ++i) {
          uint64_t ahora = espera_ns(hilos_[i].id);
          if (ahora > antes[i]) mayor_[i] = std::max(mayor_[i], ahora - antes[i]);
          antes[i] = std::max(antes[i], ahora);
        }
      }
    });
  }
  ~EsperasPorProcesador() { parar(); }
  void parar() {
    parar_ = true;
    if (hilo_.joinable()) hilo_.join();
  }
  // Each thread with its scheduling and its longest wait.
  std::string informe() {
    parar();
    std::string s;
    for (size_t i = 0; i < hilos_.size(); ++i) {
      char ms[32];
      std::snprintf(ms, sizeof ms, "%.1f ms", double(mayor_[i]) / 1e6);
      s += (s.empty() ? "" : ", ") + hilos_[i].nombre + " (" + planificacion(hilos_[i].id) + ") " + ms;
    }
    return s;
  }

 private:
  std::vector<HiloVigilado> hilos_;
  std::vector<uint64_t> mayor_;
  std::atomic<bool> parar_{false};
  std::thread hilo_;
};

int ronda(const fs::path& carpeta, const std::string& servidor, pid_t servidor_pid) {
  auto tono = carpeta / "tono.wav";
  escribir_tono(tono, kSegundos + 10);
  auto capa = conectar_pulseaudio();
  if (!capa) return -1;
  auto e = std::make_shared<EstadoMotor>(kHz);
  auto par = std::make_unique<std::pair<EnviadorCanal<ComandoMotor>, ReceptorCanal<ComandoMotor>>>(
      crear_canal<ComandoMotor>());
  std::optional<EnviadorCanal<ComandoMotor>> tx(par->first);
  ReceptorCanal<ComandoMotor> rx(std::move(par->second));
  par.reset();  // from here `tx` is the only sender
  std::thread motor([&, rx = std::move(rx)]() mutable {
    ejecutar_motor(PiezasMotor{e, *capa, std::make_shared<SalidaElegida>(), std::make_shared<MedidorSilencio>(), nullptr},
                   std::move(rx));
  });
  std::vector<pid_t> ocupados;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
    ocupados.push_back(lanzar({"timeout", std::to_string(kSegundos + 20), "sh", "-c", "while :; do :; done"}));
  (void)tx->enviar(cmd::Reproducir{tono.string(), 1.0f, 0});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The thread that fills the output names itself "orquil-pulse".
  std::vector<HiloVigilado> vigilados;
  for (auto& h : hilos_de("self"))
    if (h.nombre == "orquil-pulse") vigilados.push_back(h);
  if (vigilados.empty()) std::printf("  hilo de la salida no encontrado\n");
  for (auto& h : hilos_de(std::to_string(servidor_pid))) vigilados.push_back({h.id, "servidor/" + h.nombre});
  EsperasPorProcesador esperas(vigilados);
  auto grabacion = carpeta / "grabacion.raw";
  pid_t parec = lanzar({"env", "PULSE_SERVER=" + servidor, "parec", "--device=tarjeta.monitor", "--format=float32le",
                        "--rate=48000", "--channels=2", "--raw", "--latency-msec=20"},
                       grabacion.string());
  std::this_thread::sleep_for(std::chrono::seconds(kSegundos));
  std::string carga;
  std::getline(std::ifstream("/proc/loadavg"), carga);
  std::printf("  carga %s; espera más larga por un procesador: %s\n", carga.substr(0, carga.find(' ')).c_str(),
              esperas.informe().c_str());
  terminar(parec);
  for (pid_t p : ocupados) terminar(p);
  tx.reset();  // the engine's thread ends with its last sender
  motor.join();
  return cortes(grabacion);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  char plantilla[] = "/tmp/orquil-salida-XXXXXX";
  fs::path carpeta = mkdtemp(plantilla);
  auto guion = carpeta / "orquil.pa";
  std::ofstream(guion) << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << (carpeta / "native").string()
                       << "\nload-module module-null-sink sink_name=tarjeta rate=48000\nset-default-sink tarjeta\n";
  std::string servidor = "unix:" + (carpeta / "native").string();
  setenv("HOME", carpeta.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", carpeta.c_str(), 1);
  setenv("XDG_CONFIG_HOME", carpeta.c_str(), 1);
  pid_t pulse = lanzar({"pulseaudio", "--daemonize=no", "--system=false", "-n", "--exit-idle-time=-1",
                        "--use-pid-file=no", "--disable-shm=yes", "--log-level=error", "-F", guion.string()});
  setenv("PULSE_SERVER", servidor.c_str(), 1);
  unsetenv("ORQUIL_AUDIO");
  bool listo = false;
  for (int i = 0; i < 150 && !listo; ++i) {
    listo = conectar_pulseaudio().ok();
    if (!listo) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  int total = listo ? 0 : -1;
  for (int r = 0; r < kRondas && total >= 0; ++r) {
    int n = ronda(carpeta, servidor, pulse);
    std::printf("Ronda %d de %d s con todos los núcleos ocupados: %d cortes\n", r + 1, kSegundos, n);
    std::fflush(stdout);
    total = n < 0 ? -1 : total + n;
  }
  terminar(pulse);
  fs::remove_all(carpeta);
  // A round that could not run counts as missed.
  metas::como_maximo("cortes de la salida al aire en tres rondas de 60 s con todos los núcleos ocupados",
                     total < 0 ? 1e9 : total, 0, "cortes");
  return metas::informar(argv[0]) ? 0 : 1;
}

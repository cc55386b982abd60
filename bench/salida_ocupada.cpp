// The on-air output on a machine with every core busy: a private PulseAudio with a null card, the
// engine playing a continuous tone on it, a busy loop on every core, and the card's monitor
// recorded for 60 s, three rounds. A dropout is a stretch of 5 ms or more of exact silence inside
// the tone (the card plays zeros when the output was not filled in time). Goal: none at all. Each
// round also prints how the output's thread was scheduled (real time or not) and the load average.
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// How the thread that fills the output is scheduled (it names itself "orquil-pulse"), and the load
// average: what a round's figure depends on, printed beside it.
std::string condiciones() {
  std::string hilo = "hilo de la salida no encontrado";
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::string nombre;
    std::getline(std::ifstream(t.path() / "comm"), nombre);
    if (nombre != "orquil-pulse") continue;
    pid_t id = pid_t(std::stoi(t.path().filename().string()));
    int politica = sched_getscheduler(id) & ~SCHED_RESET_ON_FORK;
    sched_param p{};
    sched_getparam(id, &p);
    hilo = politica == SCHED_FIFO || politica == SCHED_RR
               ? "salida en tiempo real (prioridad " + std::to_string(p.sched_priority) + ")"
               : "salida sin tiempo real (nice " + std::to_string(getpriority(PRIO_PROCESS, id_t(id))) + ")";
  }
  std::string carga;
  std::getline(std::ifstream("/proc/loadavg"), carga);
  return hilo + ", carga " + carga.substr(0, carga.find(' '));
}

int ronda(const fs::path& carpeta, const std::string& servidor) {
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
  auto grabacion = carpeta / "grabacion.raw";
  pid_t parec = lanzar({"env", "PULSE_SERVER=" + servidor, "parec", "--device=tarjeta.monitor", "--format=float32le",
                        "--rate=48000", "--channels=2", "--raw", "--latency-msec=20"},
                       grabacion.string());
  std::this_thread::sleep_for(std::chrono::seconds(kSegundos));
  std::printf("  %s\n", condiciones().c_str());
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
    int n = ronda(carpeta, servidor);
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

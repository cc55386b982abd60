// The on-air output on a machine with every core busy: a private PulseAudio with a null card, the
// engine playing a continuous tone on it, a busy loop on every core, and the card's monitor
// recorded for 60 s, three rounds. A dropout is a stretch of 5 ms or more of exact silence inside
// the tone (the card plays zeros when the output was not filled in time). Goal: none at all. Each
// round also prints the load average and, for the output's thread and each of the sound server's,
// how it was scheduled and the longest it was kept waiting for a processor. The sound server runs
// as a desktop runs it (its main thread, which carries every block to the card, at a raised nice
// level, not in real time): a dropout that comes with that thread kept waiting longer than the
// output's queue is the server's, and the printed waits show it.
//
// Then the real program on the same server, also with a busy loop on every core. "oido": a
// cartridge, a crossfade, a stop and a play, 18 of each at random moments through the page's
// commands, each timed from its command to the moment the card plays the change, read off the
// card's monitor (goal: each kind's 99th percentile within 250 ms). "importacion": the program run
// as a desktop user runs it, without real-time rights or a raised nice level, importing 300 files
// while a tone plays, the card's monitor recorded for 60 s, three rounds (goal: no silence over
// 100 ms). ORQUIL_BINARIO_ANTES names another build (the program before a change), measured in the
// same rounds and printed beside it. An argument ("cortes", "oido", "importacion") runs that part
// alone.
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/capa_pulse.hpp"
#include "audio/hilos_motor.hpp"
#include "audio/motor.hpp"
#include "core/json.hpp"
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

// A stereo 16-bit WAV of a tone (440 Hz at half scale unless said).
void escribir_tono(const fs::path& ruta, double segundos, double hz = 440.0, double amplitud = 0.5) {
  const uint32_t frames = uint32_t(segundos * kHz), bytes = frames * 4;
  std::ofstream f(ruta, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(kHz), u32(kHz * 4), u16(4),
      u16(16), f.write("data", 4), u32(bytes);
  for (uint32_t i = 0; i < frames; ++i) {
    auto s = int16_t(std::lround(32767.0 * amplitud * std::sin(2 * M_PI * hz * double(i) / kHz)));
    u16(uint16_t(s)), u16(uint16_t(s));
  }
}

// Stretches of 5 ms or more of exact zeros between the first and the last sound of the recording;
// the longest, in ms, in `mas_largo`.
int cortes(const fs::path& grabacion, double* mas_largo = nullptr) {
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
      if (mas_largo) *mas_largo = std::max(*mas_largo, double(ceros) * 1000.0 / kHz);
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

// ---- the real program on the same sound server ----

// The program in server mode playing on the private sound server, on a data folder of its own.
// `sin_tiempo_real`: as a desktop user runs it, without real-time rights nor a raised nice level
// (no CAP_SYS_NICE, limits of 0, no real-time broker on the bus).
class ProgramaConSonido {
 public:
  ProgramaConSonido(const char* binario, const fs::path& datos, bool sin_tiempo_real) {
    int tubo[2];
    if (pipe(tubo) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(tubo[1], 1);
      std::freopen("/dev/null", "w", stderr);
      setenv("ORQUIL_DATOS", datos.c_str(), 1);
      unsetenv("ORQUIL_AUDIO");
      if (sin_tiempo_real) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        rlimit cero{0, 0};
        setrlimit(RLIMIT_RTPRIO, &cero);
        setrlimit(RLIMIT_NICE, &cero);
        prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);  // gone from what the program gets at exec
      }
      execl(binario, binario, "--servidor", (char*)nullptr);
      _exit(127);
    }
    close(tubo[1]);
    salida_ = fdopen(tubo[0], "r");
    char linea[512];
    if (!fgets(linea, sizeof linea, salida_)) return;
    std::string url = linea;
    puerto_ = std::stoi(url.substr(url.find("127.0.0.1:") + 10));
    token_ = url.substr(url.find("?t=") + 3);
    token_.erase(token_.find_last_not_of("\r\n") + 1);
  }
  ~ProgramaConSonido() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    if (salida_) fclose(salida_);
  }
  bool listo() const { return puerto_ > 0; }
  pid_t pid() const { return pid_; }
  httplib::Client cliente() const {
    httplib::Client c("127.0.0.1", puerto_);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(120, 0);
    return c;
  }
  bool pedir(httplib::Client& c, const std::string& nombre, const std::string& args) const {
    auto r = c.Post(("/api/cmd/" + nombre).c_str(), {{"X-Orquil-Token", token_}}, args, "application/json");
    return r && r->status == 200 && r->body.find("\"ok\":true") != std::string::npos;
  }

 private:
  pid_t pid_ = -1;
  FILE* salida_ = nullptr;
  int puerto_ = 0;
  std::string token_;
};

double ahora_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The card's monitor recorded in this process, each block with the moment it arrived. The null
// card renders its blocks ahead by its own latency (the one block of the card our output asks for)
// and the server hands them on at once, so the earliest arrival of all, less the samples before it,
// is when the first sample was rendered; a sample is heard a block of the card after it is rendered.
class Escucha {
 public:
  bool abrir(CapaAudio& capa) {
    for (auto& d : capa.salidas())
      if (d.id == "tarjeta") {
        auto f = capa.abrir_loopback(
            d,
            [this](const float* m, size_t frames, int canales, int) {
              const double t = ahora_s();
              std::lock_guard l(m_);
              for (size_t i = 0; i < frames; ++i) muestras_.push_back(m[i * size_t(canales)]);
              primera_ = std::min(primera_, t - double(muestras_.size()) / kHz);
            },
            nullptr);
        if (!f) return false;
        flujo_ = std::move(f).valor();
        return true;
      }
    return false;
  }
  void cerrar() { flujo_.reset(); }
  // The moment the card plays the `k`-th sample.
  double oido(size_t k) const { return primera_ + double(k) / kHz + kBloqueTarjeta; }
  // The first sample the card plays at or after `t`.
  size_t muestra_de(double t) const { return t <= primera_ ? 0 : size_t((t - primera_ - kBloqueTarjeta) * kHz); }
  const std::vector<float>& muestras() const { return muestras_; }

 private:
  static constexpr double kBloqueTarjeta = 0.020;
  std::mutex m_;
  std::vector<float> muestras_;
  double primera_ = 1e18;
  std::unique_ptr<FlujoAudio> flujo_;
};

double percentil(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(std::ceil(p * double(v.size())) - 1))];
}

constexpr const char* kTipos[] = {"cartucho", "cruce", "detener", "reproducir"};

// Command → heard, through the program's own server, with a busy loop on every core: a quiet bed
// plays; a cartridge goes over it, a crossfade (50 ms) takes it to a loud tone, a stop silences it
// and a play brings the bed back, each at a random moment; the moment each change is heard is read
// off the card's monitor. Answers each kind's delays in ms (or none when the program did not start).
std::optional<std::array<std::vector<double>, 4>> ronda_oido(const char* binario, const fs::path& carpeta, int ciclos) {
  const fs::path fondo = carpeta / "fondo.wav", cartucho = carpeta / "cartucho.wav", fuerte = carpeta / "fuerte.wav";
  if (!fs::exists(fondo)) {
    escribir_tono(fondo, 240, 110, 0.05);
    escribir_tono(cartucho, 0.3, 1000, 0.5);
    escribir_tono(fuerte, 30, 1000, 0.5);
  }
  const fs::path datos = carpeta / "datos-oido";
  fs::remove_all(datos);
  ProgramaConSonido p(binario, datos, false);
  if (!p.listo()) return std::nullopt;
  auto capa = conectar_pulseaudio();
  if (!capa) return std::nullopt;
  Escucha escucha;
  if (!escucha.abrir(**capa)) return std::nullopt;
  auto c = p.cliente();
  auto args = [](const fs::path& ruta, std::string resto) {
    return "{\"ruta\":" + json(ruta.string()).dump() + resto + "}";
  };
  const std::string ordenes[4][2] = {
      {"disparar_cartucho", args(cartucho, R"(,"ganancia":1.0,"nivelMusica":1.0)")},
      {"cruzar_a_cancion", args(fuerte, R"(,"duracion":0.05,"ganancia":1.0)")},
      {"detener_audio", "{}"},
      {"reproducir_audio", args(fondo, R"(,"ganancia":1.0)")},
  };
  // A first play loads what it keeps; then the bed plays.
  (void)p.pedir(c, ordenes[3][0], ordenes[3][1]);
  std::vector<pid_t> ocupados;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
    ocupados.push_back(lanzar({"timeout", "600", "sh", "-c", "while :; do :; done"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::mt19937 azar(7);
  std::vector<std::pair<int, double>> enviadas;
  std::array<std::vector<double>, 4> respuestas;  // how long each command took to answer
  for (int k = 0; k < ciclos; ++k)
    for (int tipo = 0; tipo < 4; ++tipo) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500 + azar() % 400));
      const double t = ahora_s();
      if (p.pedir(c, ordenes[tipo][0], ordenes[tipo][1])) enviadas.emplace_back(tipo, t);
      respuestas[size_t(tipo)].push_back((ahora_s() - t) * 1000.0);
    }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::string carga;
  std::getline(std::ifstream("/proc/loadavg"), carga);
  for (pid_t o : ocupados) terminar(o);
  escucha.cerrar();
  std::printf("  (%s) carga %s; respuesta a la orden p50/p99:", binario, carga.substr(0, carga.find(' ')).c_str());
  for (int tipo = 0; tipo < 4; ++tipo)
    std::printf(" %s %.0f/%.0f ms", kTipos[tipo], percentil(respuestas[size_t(tipo)], 0.5),
                percentil(respuestas[size_t(tipo)], 0.99));
  std::printf("\n");

  std::array<std::vector<double>, 4> demoras;
  const auto& x = escucha.muestras();
  const size_t ventana = kHz / 1000 * 3 / 2;  // 1.5 ms: at least one crest of the 1 kHz tone
  for (auto [tipo, t] : enviadas) {
    const size_t desde = escucha.muestra_de(t), hasta = std::min(x.size(), desde + size_t(2 * kHz));
    std::optional<size_t> oido;
    for (size_t k = desde; k < hasta && !oido; ++k) {
      const float a = std::fabs(x[k]);
      if (tipo == 0 || tipo == 1) {
        if (a > 0.08f) oido = k;  // over the bed's 0.05
      } else if (tipo == 3) {
        if (a > 0.01f) oido = k;  // out of silence
      } else if (k + ventana < hasta) {
        float pico = 0;
        for (size_t j = k; j < k + ventana; ++j) pico = std::max(pico, std::fabs(x[j]));
        if (pico < 0.4f) oido = k;  // the loud tone no longer at full
      }
    }
    demoras[size_t(tipo)].push_back(oido ? (escucha.oido(*oido) - t) * 1000.0 : 2000.0);
  }
  return demoras;
}

// The program's own import of `archivos` with a busy loop on every core, the program without
// real-time rights, a tone on air and the card's monitor recorded for 60 s: the dropouts counted,
// the longest in `mas_largo`; -1 when it could not run.
int ronda_importacion(const char* binario, const fs::path& carpeta, const std::string& servidor,
                      const std::vector<std::string>& archivos, double& mas_largo) {
  const fs::path tono = carpeta / "tono-importacion.wav";
  if (!fs::exists(tono)) escribir_tono(tono, kSegundos + 30);
  const fs::path datos = carpeta / "datos-importacion";
  fs::remove_all(datos);
  ProgramaConSonido p(binario, datos, true);
  if (!p.listo()) return -1;
  auto c = p.cliente();
  if (!p.pedir(c, "reproducir_audio", "{\"ruta\":" + json(tono.string()).dump() + ",\"ganancia\":1.0}")) return -1;
  std::vector<pid_t> ocupados;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
    ocupados.push_back(lanzar({"timeout", std::to_string(kSegundos + 20), "sh", "-c", "while :; do :; done"}));
  std::atomic<bool> importada{false};
  std::thread importa([&] {
    auto ci = p.cliente();
    (void)p.pedir(ci, "importar_rutas", json{{"rutas", archivos}}.dump());
    importada = true;
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto grabacion = carpeta / "grabacion-importacion.raw";
  pid_t parec = lanzar({"env", "PULSE_SERVER=" + servidor, "parec", "--device=tarjeta.monitor", "--format=float32le",
                        "--rate=48000", "--channels=2", "--raw", "--latency-msec=20"},
                       grabacion.string());
  std::this_thread::sleep_for(std::chrono::seconds(kSegundos));
  std::string carga;
  std::getline(std::ifstream("/proc/loadavg"), carga);
  // The output's thread: how it ended up scheduled.
  std::string salida = "?";
  for (auto& h : hilos_de(std::to_string(p.pid())))
    if (h.nombre == "orquil-pulse") salida = planificacion(h.id);
  std::printf("  (%s) carga %s; hilo de la salida: %s; importación %s\n", binario,
              carga.substr(0, carga.find(' ')).c_str(), salida.c_str(), importada ? "terminada" : "en curso");
  terminar(parec);
  for (pid_t o : ocupados) terminar(o);
  kill(p.pid(), SIGKILL);  // the import need not end
  importa.join();
  mas_largo = 0;
  return cortes(grabacion, &mas_largo);
}
}  // namespace

int main(int argc, char** argv) {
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
  // One part alone when named: "cortes", "oido" or "importacion".
  const std::string parte = argc > 1 ? argv[1] : "";
  auto hace = [&](const char* p) { return parte.empty() || parte == p; };
  // ORQUIL_BINARIO_ANTES: another build of the program, measured in the same rounds beside this one.
  std::vector<std::pair<std::string, const char*>> binarios;
  if (const char* antes = std::getenv("ORQUIL_BINARIO_ANTES"); antes && *antes) binarios.emplace_back("antes", antes);
  binarios.emplace_back("ahora", ORQUIL_BINARIO);

  if (hace("cortes")) {
    int total = listo ? 0 : -1;
    for (int r = 0; r < kRondas && total >= 0; ++r) {
      int n = ronda(carpeta, servidor, pulse);
      std::printf("Ronda %d de %d s con todos los núcleos ocupados: %d cortes\n", r + 1, kSegundos, n);
      std::fflush(stdout);
      total = n < 0 ? -1 : total + n;
    }
    // A round that could not run counts as missed.
    metas::como_maximo("cortes de la salida al aire en tres rondas de 60 s con todos los núcleos ocupados",
                       total < 0 ? 1e9 : total, 0, "cortes");
  }

  if (hace("oido")) {
    std::printf("De la orden a la tarjeta, con todos los núcleos ocupados (18 de cada una):\n");
    for (auto& [quien, binario] : binarios) {
      auto d = listo ? ronda_oido(binario, carpeta, 18) : std::nullopt;
      std::vector<double> todas;
      for (int tipo = 0; tipo < 4; ++tipo) {
        const auto& v = d ? (*d)[size_t(tipo)] : std::vector<double>{};
        todas.insert(todas.end(), v.begin(), v.end());
        std::printf("  %-6s %-10s p50 %4.0f  p99 %4.0f  máx %4.0f ms; %zu de %zu sobre 250 ms\n", quien.c_str(),
                    kTipos[tipo], percentil(v, 0.5), percentil(v, 0.99), percentil(v, 1.0),
                    size_t(std::count_if(v.begin(), v.end(), [](double x) { return x > 250; })), v.size());
        if (quien == "ahora")
          metas::como_maximo(
              std::string("de la orden a la tarjeta con todos los núcleos ocupados, p99: ") + kTipos[tipo],
              v.empty() ? 1e9 : percentil(v, 0.99), 250, "ms");
      }
      std::printf("  %-6s todas      p50 %4.0f  p99 %4.0f  máx %4.0f ms\n", quien.c_str(), percentil(todas, 0.5),
                  percentil(todas, 0.99), percentil(todas, 1.0));
      std::fflush(stdout);
    }
  }

  if (hace("importacion")) {
    // 300 files of 20 s for the program's own import (tags, length and loudness of each).
    std::vector<std::string> archivos;
    fs::create_directories(carpeta / "importar");
    for (int i = 0; i < 300; ++i) {
      archivos.push_back((carpeta / "importar" / ("tema " + std::to_string(i) + ".wav")).string());
      escribir_tono(archivos.back(), 20, 200 + i, 0.3);
    }
    double peor = listo ? 0 : 1e9;
    for (int r = 0; r < kRondas; ++r)
      for (auto& [quien, binario] : binarios) {
        double mas_largo = 0;
        const int n = listo ? ronda_importacion(binario, carpeta, servidor, archivos, mas_largo) : -1;
        std::printf(
            "Ronda %d (%s) de %d s: importación de 300 archivos y todos los núcleos ocupados, sin tiempo real: "
            "%d cortes, el más largo %.0f ms\n",
            r + 1, quien.c_str(), kSegundos, n, mas_largo);
        std::fflush(stdout);
        if (quien == "ahora") peor = n < 0 ? 1e9 : std::max(peor, mas_largo);
      }
    metas::como_maximo("silencio más largo al aire con una importación y todos los núcleos ocupados, sin tiempo real",
                       peor, 100, "ms");
  }
  terminar(pulse);
  fs::remove_all(carpeta);
  return metas::informar(argv[0]) ? 0 : 1;
}

#pragma once
// Shared by the benchmarks: fresh temporary folders and the real program started in server mode.
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/pedir_descartando.hpp"
#include "metas_bench.hpp"

// A fresh temporary folder (left for the caller to remove).
inline std::filesystem::path carpeta_temporal() {
  std::string p = (std::filesystem::temp_directory_path() / "orquil-bench-XXXXXX").string();
  if (!mkdtemp(p.data())) std::abort();
  return p;
}

// A mono 16-bit WAV at 22,050 Hz of `segundos` of a tone at `hz`: a file to import.
inline void wav_de_tono(const std::filesystem::path& ruta, double segundos, double hz) {
  const int frecuencia = 22050;
  const uint32_t muestras = uint32_t(segundos * frecuencia), bytes = muestras * 2;
  std::ofstream f(ruta, std::ios::binary);
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(frecuencia),
      u32(frecuencia * 2), u16(2), u16(16), f.write("data", 4), u32(bytes);
  std::vector<int16_t> v(muestras);
  for (uint32_t i = 0; i < muestras; ++i)
    v[i] = int16_t(std::lround(9000.0 * std::sin(2 * M_PI * hz * i / frecuencia)));
  f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 2));
}

// A line of /proc/self/status as a number ("VmRSS", "VmHWM" in kB); -1 when absent.
inline long estado_propio(const std::string& campo) {
  std::ifstream f("/proc/self/status");
  std::string l;
  while (std::getline(f, l))
    if (l.rfind(campo + ":", 0) == 0) return std::atol(l.c_str() + campo.size() + 1);
  return -1;
}

// Sets this process's peak resident size back to its present size, so the peak read after a piece
// of work is that work's own and not that of whatever ran before it in the process.
inline bool reiniciar_pico_propio() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
  f.flush();
  return bool(f);
}

// User plus system CPU seconds a process has used so far.
inline double cpu_de(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), {});
  std::istringstream campos(s.substr(s.rfind(')') + 2));
  std::string x;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    campos >> x;
    if (i == 14) utime = std::stol(x);
    if (i == 15) stime = std::stol(x);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of process `pid` so far, to the nanosecond (its CPU clock, every thread, those ended
// too): a program at 1 % of a core spends 150 ms in a 15-s window, which the 10-ms ticks of
// /proc/<pid>/stat would round by up to a twentieth.
inline double cpu_fina(pid_t pid) {
  clockid_t reloj;
  timespec t{};
  if (clock_getcpuclockid(pid, &reloj) != 0 || clock_gettime(reloj, &t) != 0) return cpu_de(pid);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Times the threads of process `pid` alive now have gone to sleep and been woken so far (their
// voluntary context switches). On a loaded virtual machine each wake-up costs more CPU than the
// little work a tick of audio brings, so this is what a program at rest or playing is charged for.
inline long despertares_de(pid_t pid) {
  long total = 0;
  std::error_code error;
  for (const auto& hilo : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream f(hilo.path() / "status");
    std::string l;
    while (std::getline(f, l))
      if (l.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::atol(l.c_str() + 24);
  }
  return total;
}

// The program in server mode on `datos` (null audio device, diagnostics silenced), killed on
// destruction. ORQUIL_BINARIO_BENCH names another build to measure (an older one, say) instead of
// this tree's.
class ServidorBench {
 public:
  // `programa`: another build of the program to start instead (to compare two builds in one run).
  explicit ServidorBench(const std::filesystem::path& datos, const char* programa = nullptr) {
    const char* otro = programa ? programa : std::getenv("ORQUIL_BINARIO_BENCH");
    const char* binario = otro && *otro ? otro : ORQUIL_BINARIO;
    int tubo[2];
    if (pipe(tubo) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(tubo[1], 1);
      int nulo = open("/dev/null", O_WRONLY);
      dup2(nulo, 2);
      setenv("ORQUIL_DATOS", datos.c_str(), 1);
      setenv("ORQUIL_AUDIO", "nulo", 1);
      execl(binario, binario, "--servidor", (char*)nullptr);
      _exit(127);
    }
    close(tubo[1]);
    salida_ = fdopen(tubo[0], "r");
    char linea[512];
    if (!fgets(linea, sizeof linea, salida_)) std::abort();
    std::string url = linea;
    puerto_ = std::stoi(url.substr(url.find("127.0.0.1:") + 10));
    token_ = url.substr(url.find("?t=") + 3);
    token_.erase(token_.find_last_not_of("\r\n") + 1);
  }
  ~ServidorBench() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    fclose(salida_);
  }
  ServidorBench(const ServidorBench&) = delete;

  // A client of this server, keeping its connection.
  httplib::Client cliente() const {
    httplib::Client c("127.0.0.1", puerto_);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    c.set_read_timeout(60, 0);
    return c;
  }
  httplib::Headers cabeceras() const { return {{"X-Orquil-Token", token_}}; }
  // One command over `c`, with its JSON arguments.
  httplib::Result pedir(httplib::Client& c, const std::string& nombre, const std::string& args = "{}") const {
    return c.Post(("/api/cmd/" + nombre).c_str(), cabeceras(), args, "application/json");
  }
  // The same, with the answer's body read and thrown away as it arrives (what the reference reads
  // of the sqlite3 program's output too); answers the status and the body's size.
  std::pair<int, size_t> pedir_y_descartar(httplib::Client& c, const std::string& nombre,
                                           const std::string& args = "{}") const {
    return orquil::pedir_descartando(c, cabeceras(), nombre, args);
  }
  pid_t pid() const { return pid_; }
  int puerto() const { return puerto_; }
  const std::string& token() const { return token_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(puerto_); }

  // A line of /proc/<pid>/status as a number ("VmRSS" in kB, "Threads"); -1 when absent.
  long estado(const std::string& campo) const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
    std::string l;
    while (std::getline(f, l))
      if (l.rfind(campo + ":", 0) == 0) return std::atol(l.c_str() + campo.size() + 1);
    return -1;
  }
  // User plus system CPU seconds used so far.
  double cpu() const { return cpu_de(pid_); }
  // Whether a thread named `nombre` is running in the server now.
  bool con_hilo(const std::string& nombre) const {
    std::error_code error;
    for (const auto& hilo : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
      std::string n;
      std::getline(std::ifstream(hilo.path() / "comm"), n);
      if (n == nombre) return true;
    }
    return false;
  }
  // Whether the server has a file whose name holds `nombre` mapped now.
  bool con_mapa(const std::string& nombre) const {
    std::ifstream f("/proc/" + std::to_string(pid_) + "/maps");
    for (std::string l; std::getline(f, l);)
      if (l.find(nombre) != std::string::npos) return true;
    return false;
  }
  // Waits up to `segundos` for the server's start-up load in the background (the decoder's
  // libraries, which every server links once from its start, commands or not) to be over: its
  // last library mapped and its thread gone. False when it was not.
  bool esperar_fin_del_arranque(double segundos) const {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos);
    while (!con_mapa("/libavformat.so") || con_hilo("carga-decod")) {
      if (std::chrono::steady_clock::now() > limite || kill(pid_, 0) != 0) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // Sets the server's peak resident size back to its present size.
  bool reiniciar_pico() const {
    std::ofstream f("/proc/" + std::to_string(pid_) + "/clear_refs");
    f << "5";
    f.flush();
    return bool(f);
  }

 private:
  pid_t pid_ = -1;
  FILE* salida_ = nullptr;
  int puerto_ = 0;
  std::string token_;
};

// The first call of each of `veces` fresh servers on `datos`, `llamar(servidor, cliente)`, timed in
// turn with `referencia`: what a call costs when it finds the file as a start does.
template <class Llamar, class Referencia>
metas::Intercaladas primeras_llamadas(const std::filesystem::path& datos, int veces, Llamar&& llamar,
                                      Referencia&& referencia) {
  metas::Intercaladas r;
  for (int k = 0; k < veces; ++k) {
    ServidorBench servidor(datos);
    auto cliente = servidor.cliente();
    r.medir([&] { llamar(servidor, cliente); }, referencia);
  }
  return r;
}

// Another program run beside ours for comparison (a reference play-out, an encoder), its error
// output thrown away, killed on destruction. Its standard output is kept to tell when it is ready.
class ProcesoBench {
 public:
  explicit ProcesoBench(const std::vector<std::string>& argumentos) : pid_(metas::lanzar(argumentos, salida_)) {}
  ~ProcesoBench() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(salida_);
  }
  ProcesoBench(const ProcesoBench&) = delete;

  // Whether it has printed `texto` within `segundos` (false when it ended or stayed silent).
  bool esperar_salida(const std::string& texto, double segundos) {
    std::string leido;
    auto limite = std::chrono::steady_clock::now() + std::chrono::duration<double>(segundos);
    while (std::chrono::steady_clock::now() < limite) {
      pollfd p{salida_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char b[4096];
      ssize_t n = read(salida_, b, sizeof b);
      if (n <= 0) return false;
      leido.append(b, size_t(n));
      if (leido.find(texto) != std::string::npos) return true;
    }
    return false;
  }
  bool vivo() { return !terminado_ && !(terminado_ = waitpid(pid_, nullptr, WNOHANG) == pid_); }
  double cpu() const { return cpu_de(pid_); }
  pid_t pid() const { return pid_; }

 private:
  int salida_ = -1;  // before pid_: the start fills it in
  pid_t pid_ = -1;
  bool terminado_ = false;
};

// Percent of one core `cpu()` (CPU seconds so far) grew by over the wall time `trabajo` takes.
template <class Cpu, class Trabajo>
double cpu_durante(Cpu&& cpu, Trabajo&& trabajo) {
  double c0 = cpu();
  auto t0 = std::chrono::steady_clock::now();
  trabajo();
  double segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return 100.0 * (cpu() - c0) / segundos;
}

// The CPU shares of the program and of a reference program doing the same work, each window on
// processes started afresh and timed in turn (A B A B …), so that whatever else the machine does
// meets both alike. `referencia()` answers none when the reference could not run; then nothing is
// answered, and the goal against it is not measured.
struct CpuIntercalada {
  double programa = 0, referencia = 0;  // medians, % of one core
  double razon() const { return programa / referencia; }
};
template <class Programa, class Referencia>
std::optional<CpuIntercalada> cpu_intercalada(int rondas, Programa&& programa, Referencia&& referencia) {
  std::vector<double> p, r;
  for (int i = 0; i < rondas; ++i) {
    std::optional<double> ref = referencia();
    if (!ref) return std::nullopt;
    r.push_back(*ref);
    p.push_back(programa());
  }
  return CpuIntercalada{metas::mediana(p), metas::mediana(r)};
}

// The goal `meta`: the program's CPU at most `razon_maxima` × the reference's (named `referencia` in
// the counters), or, when the reference could not run, the goal noted as not measured and why.
inline void meta_cpu(benchmark::State& st, const std::string& meta, const std::optional<CpuIntercalada>& r,
                     const std::string& referencia, const std::string& sin_ella, double razon_maxima = 0.5) {
  if (!r) {
    metas::no_medida(meta, razon_maxima, "×", sin_ella);
    return;
  }
  st.counters["cpu_%_nucleo"] = r->programa;
  st.counters["cpu_%_nucleo_" + referencia] = r->referencia;
  st.counters["razon_" + referencia] = r->razon();
  metas::como_maximo(meta, r->razon(), razon_maxima, "×");
}

// A stream's receiving end on loopback: answers the source's login, then reads every byte and
// drops it, counting them.
class SumideroFuente {
 public:
  SumideroFuente() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t l = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
    puerto = ntohs(a.sin_port);
    hilo_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      while (!parar_ && poll(&p, 1, 100) >= 0) {
        if (!(p.revents & POLLIN)) continue;
        int c = accept(fd_, nullptr, nullptr);
        char b[8192];
        std::string pedido;
        bool respondido = false;
        pollfd q{c, POLLIN, 0};
        while (!parar_ && poll(&q, 1, 100) >= 0) {
          if (!(q.revents & POLLIN)) continue;
          ssize_t n = recv(c, b, sizeof b, 0);
          if (n <= 0) break;
          bytes += size_t(n);
          if (!respondido) {
            pedido.append(b, size_t(n));
            if (pedido.find("\r\n\r\n") != std::string::npos) {
              send(c, "HTTP/1.0 200 OK\r\n\r\n", 19, MSG_NOSIGNAL);
              respondido = true;
            }
          }
        }
        close(c);
      }
    });
  }
  ~SumideroFuente() {
    parar_ = true;
    hilo_.join();
    close(fd_);
  }
  int puerto = 0;
  std::atomic<size_t> bytes{0};

 private:
  int fd_ = -1;
  std::atomic<bool> parar_{false};
  std::thread hilo_;
};

// One small command after another over one kept-alive connection, against nginx serving a file of
// the same size over one kept-alive connection, interleaved in rounds: latency of each request
// (median, p99) and the server's CPU per request. Goals: p99 at most 1.5 times nginx's, CPU at
// most 5 times nginx's.
//   bench_peticion [requests]
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Reloj = std::chrono::steady_clock;

int conectar(int puerto) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int si = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
  timeval t{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends one request and reads its whole answer (sized by Content-Length); false on any failure.
bool ida_y_vuelta(int fd, const std::string& peticion, std::string& buf) {
  if (send(fd, peticion.data(), peticion.size(), MSG_NOSIGNAL) != ssize_t(peticion.size())) return false;
  buf.clear();
  char b[16384];
  size_t fin = std::string::npos, largo = 0;
  for (;;) {
    if (fin == std::string::npos && (fin = buf.find("\r\n\r\n")) != std::string::npos) {
      size_t p = buf.find("Content-Length: ");
      if (p == std::string::npos || p > fin) return false;
      largo = std::stoul(buf.substr(p + 16));
      fin += 4;
    }
    if (fin != std::string::npos && buf.size() >= fin + largo) return buf.compare(0, 12, "HTTP/1.1 200") == 0;
    ssize_t k = recv(fd, b, sizeof b, 0);
    if (k <= 0) return false;
    buf.append(b, size_t(k));
  }
}

struct Medida {
  double mediana_ms = 0, p99_ms = 0, cpu_us = 0;
};

// Latencies and CPU of one server gathered over the rounds.
struct Muestras {
  std::vector<double> ms;
  double cpu_s = 0;
  Medida medida() {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {};
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], cpu_s * 1e6 / double(ms.size())};
  }
};

// One round: `n` requests in a row over a connection kept for the whole run; `cpu` answers the
// server's CPU seconds so far.
template <class Cpu>
void medir(int fd, const std::string& peticion, int n, Cpu cpu, Muestras& m) {
  std::string buf;
  double cpu0 = cpu();
  for (int i = 0; i < n; ++i) {
    auto t0 = Reloj::now();
    if (!ida_y_vuelta(fd, peticion, buf)) std::exit(1);
    m.ms.push_back(std::chrono::duration<double, std::milli>(Reloj::now() - t0).count());
  }
  m.cpu_s += cpu() - cpu0;
}

// A kept-alive connection, warmed up.
int conexion_lista(int puerto, const std::string& peticion) {
  int fd = conectar(puerto);
  if (fd < 0) {
    std::fprintf(stderr, "no se pudo conectar al puerto %d\n", puerto);
    std::exit(1);
  }
  std::string buf;
  for (int i = 0; i < 200; ++i)
    if (!ida_y_vuelta(fd, peticion, buf)) {
      std::fprintf(stderr, "respuesta inesperada: %s\n", buf.substr(0, 300).c_str());
      std::exit(1);
    }
  return fd;
}

// A port that was free a moment ago (nginx cannot be told to pick one).
int puerto_libre() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t l = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  close(fd);
  return ntohs(a.sin_port);
}

// nginx in the foreground, one process, serving `carpeta` on a free loopback port.
class Nginx {
 public:
  explicit Nginx(const std::filesystem::path& carpeta) {
    for (int intento = 0; intento < 5 && pid_ <= 0; ++intento) {
      puerto_ = puerto_libre();
      std::ofstream(carpeta / "nginx.conf")
          << "daemon off; master_process off; worker_processes 1; pid " << (carpeta / "nginx.pid").string()
          << "; error_log " << (carpeta / "error.log").string()
          << ";\nevents { worker_connections 64; }\nhttp { access_log off; keepalive_requests 1000000; "
             "client_body_temp_path "
          << (carpeta / "cuerpo").string() << "; server { listen 127.0.0.1:" << puerto_ << "; root "
          << carpeta.string() << "; } }\n";
      pid_t pid = fork();
      if (pid == 0) {
        int nulo = open("/dev/null", O_WRONLY);
        dup2(nulo, 1);
        dup2(nulo, 2);
        execl("/usr/sbin/nginx", "nginx", "-p", carpeta.c_str(), "-c", (carpeta / "nginx.conf").c_str(),
              (char*)nullptr);
        _exit(127);
      }
      // Ready once it answers; gone when the port was taken meanwhile.
      auto limite = Reloj::now() + std::chrono::seconds(10);
      while (Reloj::now() < limite) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        int fd = conectar(puerto_);
        if (fd >= 0) {
          close(fd);
          pid_ = pid;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ <= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool listo() const { return pid_ > 0; }
  int puerto() const { return puerto_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int puerto_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  auto datos = carpeta_temporal();
  auto web = carpeta_temporal();
  Medida orquil, referencia;
  size_t largo_respuesta = 0;
  {
    ServidorBench s(datos);
    auto c = s.cliente();
    (void)s.pedir(c, "guardar_config_app", R"({"clave":"emisora_nombre","valor":"Radio Uno"})");
    auto r = s.pedir(c, "obtener_config_app", R"({"clave":"emisora_nombre"})");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "el servidor no contestó\n");
      return 1;
    }
    largo_respuesta = r->body.size();
    const std::string cuerpo = R"({"clave":"emisora_nombre"})";
    const std::string peticion = "POST /api/cmd/obtener_config_app HTTP/1.1\r\nHost: " + s.host() +
                                 "\r\nX-Orquil-Token: " + s.token() +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo;
    std::ofstream(web / "respuesta.json") << std::string(largo_respuesta, 'x');
    Nginx ng(web);
    if (!ng.listo()) {
      std::fprintf(stderr, "nginx no arrancó (¿falta el paquete nginx-light?)\n");
      return 1;
    }
    const std::string pedido_nginx =
        "GET /respuesta.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ng.puerto()) + "\r\n\r\n";
    // Interleaved, A B A B ...: both servers meet the same moments of a busy machine.
    int fd_orquil = conexion_lista(s.puerto(), peticion);
    int fd_nginx = conexion_lista(ng.puerto(), pedido_nginx);
    const int rondas = 20, por_ronda = std::max(1, n / rondas);
    Muestras de_orquil, de_nginx;
    for (int k = 0; k < rondas; ++k) {
      medir(fd_orquil, peticion, por_ronda, [&] { return s.cpu(); }, de_orquil);
      medir(fd_nginx, pedido_nginx, por_ronda, [&] { return cpu_de(ng.pid()); }, de_nginx);
    }
    close(fd_orquil);
    close(fd_nginx);
    orquil = de_orquil.medida();
    referencia = de_nginx.medida();
  }
  std::filesystem::remove_all(datos);
  std::filesystem::remove_all(web);

  std::printf("%d peticiones por una conexión, intercaladas con nginx (respuesta de %zu bytes)\n", n, largo_respuesta);
  std::printf("  orquil  mediana %.3f ms  p99 %.3f ms  CPU %.1f µs/petición\n", orquil.mediana_ms, orquil.p99_ms,
              orquil.cpu_us);
  std::printf("  nginx   mediana %.3f ms  p99 %.3f ms  CPU %.1f µs/petición\n", referencia.mediana_ms,
              referencia.p99_ms, referencia.cpu_us);
  std::printf("  latencia frente a nginx: mediana %.2f×, p99 %.2f×\n", orquil.mediana_ms / referencia.mediana_ms,
              orquil.p99_ms / referencia.p99_ms);
  // Without a reference figure the ratios can't be judged: they count as missed.
  metas::como_maximo("comando pequeño por una conexión mantenida, percentil 99 / el de nginx",
                     referencia.p99_ms > 0 ? orquil.p99_ms / referencia.p99_ms : 1e9, 1.5, "×");
  metas::como_maximo("CPU por petición / la de nginx sirviendo un archivo igual",
                     referencia.cpu_us > 0 ? orquil.cpu_us / referencia.cpu_us : 1e9, 5.0, "×");
  return metas::informar(argv[0]) ? 0 : 1;
}

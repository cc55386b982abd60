// One small command after another over one kept-alive connection, against nginx serving a file of
// the same size over its own kept-alive connection, one request of each in turn (A B A B …), so
// every request meets the servers asleep, as a page's reads do, and both meet the same moments of a
// busy machine; timed once the server has finished starting: latency of each request (median,
// p99) and the server's CPU per request. Goals: p99 at most 1.5 times nginx's, CPU at most 5 times
// nginx's.
//   bench_peticion [requests]
// ORQUIL_BINARIO_ANTES names another build of the program, measured in the same turns and printed
// beside it (the figures before a change, in the same run).
#include "apoyo_bench.hpp"
#include "metas_bench.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <optional>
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

Medida medida(const metas::Vueltas& v, double cpu_s) {
  return {v.mediana(), v.percentil(0.99), v.todas().empty() ? 0 : cpu_s * 1e6 / double(v.todas().size())};
}

// Waits until the server is at rest: under a millisecond of CPU in a tenth of a second, at most 20
// s. A server just started still loads its decoders and does its first tasks for a moment, and the
// requests timed beside that work measured it instead of the request (their slowest hundredth fell
// all in the first few hundred).
void esperar_reposo(pid_t pid) {
  const auto hasta = Reloj::now() + std::chrono::seconds(20);
  double antes = cpu_fina(pid);
  while (Reloj::now() < hasta) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double ahora = cpu_fina(pid);
    if (ahora - antes < 1e-3) return;
    antes = ahora;
  }
  std::fprintf(stderr, "el servidor no llegó a reposar en 20 s; se mide igual\n");
}

// One request and its whole answer; the bench stops at any failure.
void pedir(int fd, const std::string& peticion, std::string& buf) {
  if (!ida_y_vuelta(fd, peticion, buf)) {
    std::fprintf(stderr, "respuesta inesperada: %s\n", buf.substr(0, 300).c_str());
    std::exit(1);
  }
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

// The program under test in its own data folder, with its connection and request.
struct Programa {
  // Removed once the server is gone (members go in reverse order).
  struct Carpeta {
    std::filesystem::path ruta = carpeta_temporal();
    ~Carpeta() { std::filesystem::remove_all(ruta); }
  } datos;
  ServidorBench servidor;
  std::string peticion;
  int fd = -1;
  size_t largo_respuesta = 0;

  explicit Programa(const char* binario = nullptr) : servidor(datos.ruta, binario) {
    auto c = servidor.cliente();
    (void)servidor.pedir(c, "guardar_config_app", R"({"clave":"emisora_nombre","valor":"Radio Uno"})");
    auto r = servidor.pedir(c, "obtener_config_app", R"({"clave":"emisora_nombre"})");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "el servidor no contestó\n");
      std::exit(1);
    }
    largo_respuesta = r->body.size();
    const std::string cuerpo = R"({"clave":"emisora_nombre"})";
    peticion = "POST /api/cmd/obtener_config_app HTTP/1.1\r\nHost: " + servidor.host() +
               "\r\nX-Orquil-Token: " + servidor.token() + "\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo;
    fd = conexion_lista(servidor.puerto(), peticion);
  }
  ~Programa() { close(fd); }
};

void imprimir(const char* quien, const Medida& m) {
  std::printf("  %-7s mediana %.3f ms  p99 %.3f ms  CPU %.1f µs/petición\n", quien, m.mediana_ms, m.p99_ms, m.cpu_us);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
  const char* binario_antes = std::getenv("ORQUIL_BINARIO_ANTES");
  auto web = carpeta_temporal();
  Medida orquil, referencia, antes;
  size_t largo_respuesta = 0;
  {
    Programa p;
    std::optional<Programa> previo;
    if (binario_antes && *binario_antes) previo.emplace(binario_antes);
    largo_respuesta = p.largo_respuesta;
    std::ofstream(web / "respuesta.json") << std::string(largo_respuesta, 'x');
    Nginx ng(web);
    if (!ng.listo()) {
      std::fprintf(stderr, "nginx no arrancó (¿falta el paquete nginx-light?)\n");
      return 1;
    }
    const std::string pedido_nginx =
        "GET /respuesta.json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ng.puerto()) + "\r\n\r\n";
    int fd_nginx = conexion_lista(ng.puerto(), pedido_nginx);
    esperar_reposo(p.servidor.pid());
    if (previo) esperar_reposo(previo->servidor.pid());
    metas::Intercaladas turnos;
    metas::Vueltas de_antes;
    std::string buf;
    const double cpu_orquil0 = p.servidor.cpu(), cpu_nginx0 = cpu_de(ng.pid());
    const double cpu_antes0 = previo ? previo->servidor.cpu() : 0;
    for (int i = 0; i < n; ++i) {
      turnos.medir([&] { pedir(p.fd, p.peticion, buf); }, [&] { pedir(fd_nginx, pedido_nginx, buf); });
      // The other build too follows a request to nginx (not timed), so both meet the same moment
      // of the machine: taken right after another build's request, one was a tenth slower.
      if (!previo) continue;
      pedir(fd_nginx, pedido_nginx, buf);
      de_antes.medir([&] { pedir(previo->fd, previo->peticion, buf); });
    }
    orquil = medida(turnos.programa, p.servidor.cpu() - cpu_orquil0);
    referencia = medida(turnos.referencia, (cpu_de(ng.pid()) - cpu_nginx0) / (previo ? 2 : 1));
    if (previo) antes = medida(de_antes, previo->servidor.cpu() - cpu_antes0);
    close(fd_nginx);
  }
  std::filesystem::remove_all(web);

  std::printf("%d peticiones por conexión, una de cada servidor por turno (respuesta de %zu bytes)\n", n,
              largo_respuesta);
  imprimir("orquil", orquil);
  if (antes.mediana_ms > 0) imprimir("antes", antes);
  imprimir("nginx", referencia);
  std::printf("  latencia frente a nginx: mediana %.2f×, p99 %.2f×\n", orquil.mediana_ms / referencia.mediana_ms,
              orquil.p99_ms / referencia.p99_ms);
  if (antes.mediana_ms > 0)
    std::printf("  antes, frente a nginx:   mediana %.2f×, p99 %.2f×\n", antes.mediana_ms / referencia.mediana_ms,
                antes.p99_ms / referencia.p99_ms);
  // Without a reference figure the ratios can't be judged: they count as missed.
  metas::como_maximo("comando pequeño por una conexión mantenida, percentil 99 / el de nginx",
                     referencia.p99_ms > 0 ? orquil.p99_ms / referencia.p99_ms : 1e9, 1.5, "×");
  metas::como_maximo("CPU por petición / la de nginx sirviendo un archivo igual",
                     referencia.cpu_us > 0 ? orquil.cpu_us / referencia.cpu_us : 1e9, 5.0, "×");
  return metas::informar(argv[0]) ? 0 : 1;
}

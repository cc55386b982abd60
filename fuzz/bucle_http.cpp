// Arbitrary bytes as what one client sends the server mode's HTTP server, through its real event
// loop and a real loopback socket, cut at arbitrary points: heads and bodies arrive in pieces,
// requests one after another on one connection, answered now on the server's thread or later
// from another thread, some as streams fed from that thread. Nothing may crash, and every
// connection must end once the client has sent all and closed its side.
//
// The input's first four bytes choose where it is cut; the rest is what is sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "shell/servidor_http.hpp"

namespace {

using namespace orquil;

// Work handed to another thread, as the program hands commands to its workers.
class Otro {
 public:
  Otro() {
    std::thread([this] {
      for (;;) {
        std::function<void()> f;
        {
          std::unique_lock lk(m_);
          cv_.wait(lk, [&] { return !cola_.empty(); });
          f = std::move(cola_.front());
          cola_.pop_front();
        }
        f();
      }
    }).detach();
  }
  void poner(std::function<void()> f) {
    {
      std::lock_guard lk(m_);
      cola_.push_back(std::move(f));
    }
    cv_.notify_one();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> cola_;
};

// The path's first letter picks how the request is answered.
void atender(Otro& otro, PeticionRecibida p, Contestacion c) {
  char modo = p.ruta.size() > 1 ? p.ruta[1] : 'a';
  switch (modo) {
    case 'o':  // later, from another thread
      otro.poner([c, n = p.cuerpo.size()]() mutable { c.responder(200, "text/plain", std::string(n % 97, 'o')); });
      return;
    case 'g':  // a body shared rather than copied
      c.responder(200, "text/plain", std::make_shared<const std::string>(size_t(100) << 10, 'g'));
      return;
    case 'f': {  // a stream fed from another thread
      auto flujo = c.abrir_flujo("text/event-stream", "", ": latido\n\n", std::chrono::milliseconds(50), [] {});
      otro.poner([flujo, n = p.cuerpo.size()] {
        for (size_t i = 0; i < 1 + n % 5; ++i) flujo->enviar("data: " + std::to_string(i) + "\n\n");
      });
      return;
    }
    default: c.responder(200, "application/json", p.cuerpo.empty() ? std::string("{}") : p.cuerpo);
  }
}

// Started once and never destroyed: its threads run until the process ends.
int puerto_del_servidor() {
  static int puerto = [] {
    auto& otro = *new Otro;
    ServidorHttp::Plazos plazos;
    plazos.peticion = std::chrono::milliseconds(2000);
    plazos.ocioso = std::chrono::milliseconds(2000);
    plazos.escritura = std::chrono::milliseconds(2000);
    auto& servidor = *new ServidorHttp(
        [](const PeticionRecibida& p, size_t largo) -> std::optional<RechazoHttp> {
          if (p.ruta.starts_with("/r") || (p.ruta.starts_with("/l") && largo > 0))
            return RechazoHttp{403, "text/plain", "no"};
          return std::nullopt;
        },
        [&otro](PeticionRecibida p, Contestacion c) { atender(otro, std::move(p), std::move(c)); }, plazos);
    auto r = servidor.abrir(0);
    if (!r) std::abort();
    std::thread([&servidor] { servidor.correr(); }).detach();
    return *r;
  }();
  return puerto;
}

int conectar(int puerto) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) std::abort();
  return fd;
}

// Waits up to `ms` for the socket; reads (and drops) what came. False once the server closed.
bool esperar(int fd, short eventos, int ms, bool& escribible) {
  pollfd p{fd, short(eventos | POLLIN), 0};
  escribible = false;
  if (poll(&p, 1, ms) <= 0) return true;
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
    char b[1 << 16];
    ssize_t k = recv(fd, b, sizeof b, 0);
    if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR)) return false;
  }
  escribible = (p.revents & POLLOUT) != 0;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n) {
  if (n < 4) return 0;
  uint32_t semilla;
  std::memcpy(&semilla, datos, 4);
  std::minstd_rand azar(semilla);
  const char* texto = reinterpret_cast<const char*>(datos) + 4;
  size_t largo = n - 4;
  int fd = conectar(puerto_del_servidor());
  bool abierta = true, escribible;
  size_t enviado = 0;
  while (abierta && enviado < largo) {
    // A piece of 1 to 64 bytes, or all that is left; now and then a pause so the server reads
    // what it has.
    size_t pieza = (azar() % 4 == 0) ? largo - enviado : 1 + azar() % 64;
    pieza = std::min(pieza, largo - enviado);
    abierta = esperar(fd, POLLOUT, 1000, escribible);
    if (!abierta || !escribible) continue;
    ssize_t k = send(fd, texto + enviado, pieza, MSG_NOSIGNAL);
    if (k < 0 && errno != EAGAIN) break;
    if (k > 0) enviado += size_t(k);
    if (azar() % 3 == 0) abierta = esperar(fd, 0, 1, escribible);
  }
  shutdown(fd, SHUT_WR);
  // The server must then end the connection: every answer goes out and it closes.
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (abierta && esperar(fd, 0, 100, escribible))
    if (std::chrono::steady_clock::now() > limite) std::abort();
  close(fd);
  return 0;
}

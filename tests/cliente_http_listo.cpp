// Linked into every test program. The HTTP client library builds its reader of answer lines (a
// regular expression) once, on the first answer it reads, behind a guard it checks inline in its own
// code, which the thread sanitizer does not see: two tests' threads reading their first answers at
// once look to it as a race on that expression. One answer is read here, at start, before any test
// starts a thread, from a listener of this process on the loopback that answers once.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>
#include <thread>

namespace {

bool leer_una_respuesta() {
  const int escucha = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (escucha < 0) return false;
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof dir;
  if (::bind(escucha, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 || ::listen(escucha, 1) != 0 ||
      ::getsockname(escucha, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
    ::close(escucha);
    return false;
  }
  std::thread servidor([escucha] {
    const int c = ::accept4(escucha, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    char pedido[1024];
    (void)::recv(c, pedido, sizeof pedido, 0);
    constexpr std::string_view kRespuesta = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    (void)::send(c, kRespuesta.data(), kRespuesta.size(), MSG_NOSIGNAL);
    ::close(c);
  });
  httplib::Client cliente("127.0.0.1", ntohs(dir.sin_port));
  cliente.set_connection_timeout(5, 0);
  cliente.set_read_timeout(5, 0);
  const bool leida = bool(cliente.Get("/"));
  // A client that could not connect leaves the listener waiting: wake its accept.
  ::shutdown(escucha, SHUT_RDWR);
  servidor.join();
  ::close(escucha);
  return leida;
}

const bool kClienteListo = leer_una_respuesta();

}  // namespace

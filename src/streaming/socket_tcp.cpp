/*
 * Wraps POSIX TCP sockets in an owning, move-only object and reports failures as texts. A caller
 * first looks up an address, then connects to it, and gets back a blocking socket on which it may
 * set time limits before sending and receiving. Descriptor -1 means "nothing open", and closing,
 * moving and destruction rely on that value.
 */
#include "streaming/socket_tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errores_sistema.hpp"

namespace orquil {

namespace {
std::string texto_errno(int e) { return texto_error_sistema(e); }
// A send or receive with a time limit that ran out answers EAGAIN: to the operator, a time-out.
std::string texto_errno_plazo(int e) { return texto_error_sistema(e == EAGAIN || e == EWOULDBLOCK ? ETIMEDOUT : e); }

// Splits milliseconds into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
timeval a_timeval(std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  return tv;
}
}  // namespace

// The old descriptor is closed before the new one is taken, or it would leak. Without the
// self-check, assigning an object to itself would close its own connection.
SocketTcp& SocketTcp::operator=(SocketTcp&& o) noexcept {
  if (this != &o) {
    cerrar();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

// Resetting to -1 makes repeated calls harmless; otherwise the destructor could close a number the
// system has since given to another file.
void SocketTcp::cerrar() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Unlike closing, this keeps the descriptor number reserved while ending traffic both ways.
void SocketTcp::apagar() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Each pass drops the bytes the kernel accepted and sends the rest. After an error, part of the
// text may already have gone out, and the result does not say how much. A send time limit applies
// to each call, not to the whole text.
Resultado<void> SocketTcp::enviar_todo(std::string_view datos) {
  while (!datos.empty()) {
    // MSG_NOSIGNAL: a peer that went away must be an error value, not a signal that ends play-out.
    ssize_t n = ::send(fd_, datos.data(), datos.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fallo(texto_errno_plazo(errno));
    }
    datos.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The buffer starts at full size and is cut to what arrived, which may be less than asked. Zero
// bytes received leaves it empty, and that is how an orderly close shows.
Resultado<std::string> SocketTcp::recibir(size_t maximo) {
  std::string b(maximo, '\0');
  for (;;) {
    ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fallo(texto_errno_plazo(errno));
    }
    b.resize(static_cast<size_t>(n));
    return b;
  }
}

void SocketTcp::tiempo_recepcion(std::chrono::milliseconds t) {
  timeval tv = a_timeval(t);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void SocketTcp::tiempo_envio(std::chrono::milliseconds t) {
  timeval tv = a_timeval(t);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Turns off Nagle's algorithm, so small writes are not held back to be merged with later ones.
void SocketTcp::sin_retardo() {
  int uno = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
}

// Accepts IPv4 and IPv6 and takes the first entry in the resolver's order; later entries are not
// tried.
BusquedaTcp buscar_direccion(const std::string& host, uint16_t puerto) {
  BusquedaTcp b;
  addrinfo pista{};
  pista.ai_family = AF_UNSPEC;
  pista.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  std::string servicio = std::to_string(puerto);
  int rc = ::getaddrinfo(host.c_str(), servicio.c_str(), &pista, &lista);
  if (rc != 0) {
    b.error = texto_error_nombre(rc);
    // A failed lookup needs a non-empty text, since that is what sets it apart from a lookup that
    // found nothing.
    if (b.error.empty()) b.error = "error";
    return b;
  }
  if (lista) {
    std::memcpy(&b.direccion.a, lista->ai_addr, lista->ai_addrlen);
    b.direccion.largo = lista->ai_addrlen;
    b.encontrada = true;
  }
  ::freeaddrinfo(lista);
  return b;
}

// Early returns close the descriptor through the destructor of `s`. The original flags are read
// first so that blocking mode can be restored at the end.
Resultado<SocketTcp> conectar_tcp(const DireccionTcp& d, std::chrono::milliseconds espera) {
  SocketTcp s(::socket(d.a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.abierto()) return fallo(texto_errno(errno));
  int banderas = ::fcntl(s.fd(), F_GETFL, 0);
  ::fcntl(s.fd(), F_SETFL, banderas | O_NONBLOCK);
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&d.a), d.largo) != 0) {
    if (errno != EINPROGRESS) return fallo(texto_errno(errno));
    pollfd p{s.fd(), POLLOUT, 0};
    // A fixed deadline, not a fresh wait per pass, keeps repeated signal interruptions from
    // stretching the limit. Less than one millisecond left rounds down to zero and counts as a
    // time-out.
    auto limite = std::chrono::steady_clock::now() + espera;
    for (;;) {
      auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
      if (falta.count() <= 0) return fallo(texto_errno(ETIMEDOUT));
      int rc = ::poll(&p, 1, static_cast<int>(falta.count()));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return fallo(texto_errno(errno));
      if (rc == 0) return fallo(texto_errno(ETIMEDOUT));
      break;
    }
    // Poll also wakes up when the connection was refused, so the real outcome has to be read from
    // SO_ERROR.
    int err = 0;
    socklen_t largo = sizeof err;
    ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &largo);
    if (err != 0) return fallo(texto_errno(err));
  }
  ::fcntl(s.fd(), F_SETFL, banderas & ~O_NONBLOCK);
  return s;
}

}  // namespace orquil

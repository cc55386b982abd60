/*
 * Writes HTTP answers without waiting for the socket to drain, and passes connections between the
 * code that answers and the server's thread. An answer goes out whole, in chunks or as an open
 * stream, and the connection's phase says which and what may happen next. Each write sends what
 * the socket takes; then epoll is armed for the rest, or the connection goes back through the
 * returned list. A broken connection is marked and handed back, not closed on the spot. The
 * connection's lock guards all of this state.
 */
#include "shell/conexion_http.hpp"

#include <linux/sockios.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace orquil {

namespace http_detalle {

Conexion::~Conexion() {
  if (fd >= 0) ::close(fd);
}

// A failure does not throw: its errno stays in error_descriptores, where 0 means both descriptors
// were made.
Nucleo::Nucleo()
    : despertador(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      guardia(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)),
      error_descriptores(despertador < 0 || guardia < 0 ? errno : 0) {}

Nucleo::~Nucleo() {
  for (int fd : {epoll, despertador, guardia, escucha})
    if (fd >= 0) ::close(fd);
}

// The result can be ignored: a non-blocking eventfd refuses a write when its counter is full, and
// then it is already readable.
void Nucleo::despertar() {
  uint64_t uno = 1;
  [[maybe_unused]] ssize_t n = ::write(despertador, &uno, sizeof uno);
}

// While despierto stays set, further returns just join the list: three in a row cost one write to
// the eventfd. Several callers hold a connection's lock here, so the order is the connection's
// lock first, then this one.
void Nucleo::devolver(std::shared_ptr<Conexion> c) {
  bool avisar;
  {
    CerrojoTomado lk(m);
    devueltas.push_back(std::move(c));
    avisar = !despierto;
    despierto = true;
  }
  if (avisar) despertar();
}

// One-shot: after one event the descriptor stays silent until it is armed again, so each wait
// needs its own call. The event carries the id, not a pointer, so a late one cannot point at freed
// memory.
void Nucleo::armar(Conexion& c, uint32_t eventos) {
  ORQUIL_REGLA(c.m.sostenido(), "una conexión se arma con su cerrojo tomado (su descriptor no se cierra entretanto)");
  epoll_event ev{};
  ev.events = eventos | EPOLLONESHOT;
  ev.data.u64 = c.id;
  epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
}

// A body counts as pending until escribir lets go of it, even with all its bytes sent.
bool pendiente(const Conexion& c) { return c.enviado < c.salida.size() || c.cuerpo; }

bool tomo_desde_la_ultima_vez(Conexion& c) {
  ORQUIL_REGLA(c.m.sostenido(), "se mira lo que tomó el cliente con el cerrojo de la conexión tomado");
  // What the socket still holds for the client, sent and not yet acknowledged or not yet sent: since
  // the last look the server has not written (it writes only to move on), so less means taken.
  int queda = 0;
  if (::ioctl(c.fd, SIOCOUTQ, &queda) != 0) return false;
  // With 50000 bytes at the last look and 30000 now, the client took some. The mark moves with
  // each look, so a second one right after answers false unless more was taken.
  const bool tomo = size_t(queda) < c.en_el_socket;
  c.en_el_socket = size_t(queda);
  return tomo;
}

Envio escribir(Conexion& c) {
  ORQUIL_REGLA(c.m.sostenido(), "se escribe en una conexión con su cerrojo tomado");
  for (;;) {
    iovec v[2];
    int n = 0;
    if (c.enviado < c.salida.size()) v[n++] = {c.salida.data() + c.enviado, c.salida.size() - c.enviado};
    if (c.cuerpo && c.cuerpo_enviado < c.cuerpo->size())
      v[n++] = {const_cast<char*>(c.cuerpo->data()) + c.cuerpo_enviado, c.cuerpo->size() - c.cuerpo_enviado};
    if (n == 0) {
      c.salida.clear();
      c.enviado = 0;
      c.cuerpo.reset();
      c.cuerpo_enviado = 0;
      return Envio::Completo;
    }
    msghdr m{};
    m.msg_iov = v;
    m.msg_iovlen = size_t(n);
    // Head and body leave in one call. Without MSG_NOSIGNAL, writing to a client that has gone
    // would raise SIGPIPE, which ends the process by default.
    ssize_t k = ::sendmsg(c.fd, &m, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Called for its side effect: it notes how much the full socket holds, the mark the next
        // look compares with.
        tomo_desde_la_ultima_vez(c);
        return Envio::Pendiente;
      }
      c.roto = true;
      return Envio::Roto;
    }
    c.ultimo_envio = Reloj::now();
    size_t hecho = size_t(k);
    // Bytes taken count against the head first: with 100 of it left and 5000 taken, 100 go to
    // salida and 4900 to the body.
    size_t de_salida = std::min(hecho, c.salida.size() - c.enviado);
    c.enviado += de_salida;
    c.cuerpo_enviado += hecho - de_salida;
  }
}

void tras_respuesta(Nucleo& n, const std::shared_ptr<Conexion>& c) {
  if (c->roto) {
    n.devolver(c);
    return;
  }
  // Just the sending side is shut and reading goes on for a while: closing with unread input can
  // make the kernel reset the connection and lose the end of the answer.
  if (!c->mantener || c->fin_entrada || n.parando.load()) {
    ::shutdown(c->fd, SHUT_WR);
    c->fase = Fase::Cerrando;
    c->plazo = Reloj::now() + kEsperaAlCerrar;
    n.armar(*c, EPOLLIN | EPOLLRDHUP);
    return;
  }
  c->fase = Fase::Leyendo;
  c->hay_peticion = false;
  c->desde = Reloj::now();
  c->plazo = c->desde + n.plazos.ocioso;
  // Bytes already read into entrada raise no epoll event, so waiting for one could stall a request
  // that is complete.
  if (!c->entrada.empty()) n.devolver(c);  // the next request is already here
  else n.armar(*c, EPOLLIN | EPOLLRDHUP);
}

void enviar_respuesta(Nucleo& n, const std::shared_ptr<Conexion>& c) {
  c->fase = Fase::Escribiendo;
  c->ultimo_envio = Reloj::now();
  switch (escribir(*c)) {
    case Envio::Completo:
      tras_respuesta(n, c);
      break;
    case Envio::Pendiente:
      n.armar(*c, EPOLLOUT);
      break;
    case Envio::Roto:
      n.devolver(c);
      break;
  }
}

// Exactly one of cuerpo and compartido must be given. The first is copied behind the head into one
// buffer; the second is kept by pointer and sent from where it lies.
void poner_respuesta(Conexion& c, int codigo, std::string_view tipo, std::string_view extra, const std::string* cuerpo,
                     std::shared_ptr<const std::string> compartido) {
  size_t largo = cuerpo ? cuerpo->size() : compartido->size();
  c.salida = cabecera_respuesta_http(codigo, tipo, largo, c.mantener, extra);
  c.enviado = 0;
  if (cuerpo) c.salida += *cuerpo;
  else c.cuerpo = std::move(compartido);
  c.cuerpo_enviado = 0;
}

std::string texto_error(std::string_view motivo) {
  std::string s = R"({"ok":false,"error":")";
  for (char ch : motivo) {
    if (ch == '"' || ch == '\\') s += '\\';
    s += ch;
  }
  return s + "\"}";
}

}  // namespace http_detalle

using namespace http_detalle;

// Does not touch the socket: it queues the piece and hands the connection to the server's thread.
// False means the stream is over or has just been dropped for falling behind.
bool FlujoHttp::enviar(std::string pieza) {
  auto c = c_.lock();
  if (!c) return false;
  bool dejada;
  {
    CerrojoTomado lk(c->m);
    if (c->fase != Fase::Flujo || c->roto) return false;
    size_t sin_enviar = c->bytes_piezas + (c->salida.size() - c->enviado);
    // A single large piece still goes to a reader that keeps up.
    if (sin_enviar > 0 && sin_enviar + pieza.size() > kMaximoBytesFlujo) {
      // The server's thread closes it; what is queued is let go now.
      c->roto = true;
      c->piezas.clear();
      c->bytes_piezas = 0;
    } else {
      c->bytes_piezas += pieza.size();
      c->piezas.push_back(std::move(pieza));
      // The connection was already handed back and that notice is still open, so this piece goes
      // along with it.
      if (c->avisada) return true;
    }
    c->avisada = true;
    dejada = c->roto;
  }
  n_->devolver(std::move(c));
  return !dejada;
}

namespace {

// Whether the piece before has left and the next may go; false when the answer is over.
bool esperar_turno(const std::shared_ptr<Conexion>& c, const std::shared_ptr<Nucleo>& n, CerrojoTomado& lk)
    ORQUIL_REQUIERE(c->m) {
  for (;;) {
    if (c->roto || (c->fase != Fase::Atendiendo && c->fase != Fase::Piezas)) return false;
    if (!pendiente(*c)) return true;
    // The server's thread wakes the writer when the piece leaves or the connection closes; the
    // bound only covers a server that stopped altogether meanwhile.
    auto limite = [&]()
                      ORQUIL_REQUIERE(c->m) { return c->ultimo_envio + n->plazos.escritura + std::chrono::seconds(1); };
    // The limit is looked at again after the wait: the client may have taken bytes meanwhile.
    if (c->pieza_enviada.wait_until(lk, limite()) == std::cv_status::timeout && Reloj::now() >= limite()) {
      c->roto = true;
      n->devolver(c);
      return false;
    }
  }
}

// With the lock held and nothing pending: what goes before a chunk's size, the head the first
// time and the end of the chunk before after that.
void empezar_trozo(const std::shared_ptr<Conexion>& c, std::string_view tipo) ORQUIL_REQUIERE(c->m) {
  if (c->fase == Fase::Atendiendo) {
    c->salida = cabecera_respuesta_http(200, tipo, std::nullopt, c->mantener, {});
    c->fase = Fase::Piezas;
    c->ultima_pieza = false;
  } else {
    c->salida = "\r\n";
  }
  c->enviado = 0;
  c->ultimo_envio = Reloj::now();
}

}  // namespace

bool PiezasHttp::enviar(std::string& pieza) {
  // An empty piece must not be sent: a chunk of size zero would end the answer.
  if (pieza.empty()) return true;
  CerrojoTomado lk(c_->m);
  if (!esperar_turno(c_, n_, lk)) return false;
  // The piece before has left: its buffer comes back emptied for the writer to fill again, and
  // this one is sent from where it lies.
  std::swap(*libre_, pieza);
  pieza.clear();
  // This overwrites salida, so it has to come after esperar_turno has found nothing pending.
  empezar_trozo(c_, tipo_);
  // Chunk sizes are hexadecimal: a piece of 4096 bytes is announced as 1000.
  fmt::format_to(std::back_inserter(c_->salida), "{:x}\r\n", libre_->size());
  c_->cuerpo = libre_;
  c_->cuerpo_enviado = 0;
  switch (escribir(*c_)) {
    case Envio::Completo:
      return true;
    // Still a success: epoll sends the rest, and the next call waits for it in esperar_turno.
    case Envio::Pendiente:
      n_->armar(*c_, EPOLLOUT);
      return true;
    case Envio::Roto:
      n_->devolver(c_);
      return false;
  }
  return false;
}

// Sends the remainder and the closing chunk together: after earlier pieces, 10 bytes go as
// "\r\na\r\n", the data, then "\r\n0\r\n\r\n". With no piece before, the head goes in the same
// buffer.
void PiezasHttp::terminar(std::string& resto) {
  CerrojoTomado lk(c_->m);
  if (!esperar_turno(c_, n_, lk)) return;
  empezar_trozo(c_, tipo_);
  if (!resto.empty()) {
    fmt::format_to(std::back_inserter(c_->salida), "{:x}\r\n", resto.size());
    c_->salida += resto;
    c_->salida += "\r\n";
  }
  c_->salida += "0\r\n\r\n";
  resto.clear();
  c_->ultima_pieza = true;
  switch (escribir(*c_)) {
    case Envio::Completo:
      return tras_respuesta(*n_, c_);
    case Envio::Pendiente:
      return n_->armar(*c_, EPOLLOUT);
    case Envio::Roto:
      return n_->devolver(c_);
  }
}

// Once this is true, responder does nothing, so an error can no longer be answered with its own
// status.
bool PiezasHttp::empezada() const {
  CerrojoTomado lk(c_->m);
  return c_->fase != Fase::Atendiendo;
}

// The 200 has already been given, so a failure halfway can be shown just by ending without the
// closing chunk, which tells the client the body is incomplete.
void PiezasHttp::cortar() {
  CerrojoTomado lk(c_->m);
  if (c_->fase != Fase::Piezas) return;
  c_->roto = true;
  n_->devolver(c_);
}

void Contestacion::responder(int codigo, std::string_view tipo, std::string cuerpo, std::string_view extra) {
  CerrojoTomado lk(c_->m);
  // The first answer moves the connection out of Atendiendo, so a second call is ignored.
  if (c_->fase != Fase::Atendiendo) return;
  if (cuerpo.size() > kCuerpoQueSeCopia) {
    poner_respuesta(*c_, codigo, tipo, extra, nullptr, std::make_shared<const std::string>(std::move(cuerpo)));
  } else {
    poner_respuesta(*c_, codigo, tipo, extra, &cuerpo, nullptr);
  }
  enviar_respuesta(*n_, c_);
}

void Contestacion::responder(int codigo, std::string_view tipo, std::shared_ptr<const std::string> cuerpo,
                             std::string_view extra) {
  CerrojoTomado lk(c_->m);
  if (c_->fase != Fase::Atendiendo) return;
  // A large body is shared, not copied, so one text can serve several answers at once; the pointer
  // must not be null.
  if (cuerpo->size() > kCuerpoQueSeCopia) poner_respuesta(*c_, codigo, tipo, extra, nullptr, std::move(cuerpo));
  else poner_respuesta(*c_, codigo, tipo, extra, cuerpo.get(), nullptr);
  enviar_respuesta(*n_, c_);
}

std::shared_ptr<FlujoHttp> Contestacion::abrir_flujo(std::string_view tipo, std::string_view extra, std::string latido,
                                                     std::chrono::milliseconds cada, std::function<void()> al_cerrar) {
  {
    CerrojoTomado lk(c_->m);
    // The caller still gets an object: its connection is empty, so enviar answers false and no
    // null check is needed.
    if (c_->fase != Fase::Atendiendo) return std::make_shared<FlujoHttp>(std::weak_ptr<Conexion>(), n_);
    c_->mantener = false;
    c_->salida = cabecera_respuesta_http(200, tipo, std::nullopt, true, extra);
    c_->enviado = 0;
    c_->fase = Fase::Flujo;
    c_->latido = std::move(latido);
    c_->cada_latido = cada;
    c_->ultimo_envio = Reloj::now();
    c_->al_cerrar = std::move(al_cerrar);
    // Set ahead of the hand-over below, so pieces sent meanwhile are queued without a second
    // notice.
    c_->avisada = true;
  }
  n_->devolver(c_);
  return std::make_shared<FlujoHttp>(c_, n_);
}

}  // namespace orquil

#include "shell/servidor_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/errores_sistema.hpp"
#include "core/hilos.hpp"
#include "core/runtime.hpp"

namespace orquil {

using Reloj = std::chrono::steady_clock;

namespace http_detalle {

enum class Fase {
  Leyendo,      // waiting for (the rest of) a request; owned by the server's thread
  Atendiendo,   // the request is with its handler, which owns the connection until it answers
  Escribiendo,  // the answer waits for room in the socket; server's thread
  Piezas,       // an answer sent piece by piece by its writer's thread; the server's thread sends
                // what the socket did not take at once
  Flujo,        // an open stream; server's thread
  Cerrando,     // answered and half closed: what the client still sends is read and dropped
  Cerrada,
};

// Bytes a stream keeps for a reader that does not read; past them the reader is dropped (it
// reconnects and reads afresh what it missed).
constexpr size_t kMaximoBytesFlujo = 4u << 20;
// Small bodies go out in the same buffer as their head.
constexpr size_t kCuerpoQueSeCopia = 64u << 10;
// Read at one turn from one connection, so a fast sender never holds up the others.
constexpr size_t kLecturaPorTurno = 1u << 20;
constexpr auto kEsperaAlCerrar = std::chrono::seconds(2);
// Once the server stops, how long an answer may wait for a client that takes none of it: the stop
// has a limit of its own, which no client may use up.
constexpr auto kEscrituraEnParada = std::chrono::seconds(2);

struct Conexion {
  uint64_t id = 0;
  int fd = -1;
  std::mutex m;
  Fase fase = Fase::Leyendo;
  Reloj::time_point plazo, desde;
  // Reading.
  std::string entrada;
  bool hay_peticion = false;  // bytes of a request have arrived (not only a quiet kept-alive)
  bool fin_entrada = false;   // the client has closed its side
  bool cabecera_lista = false;
  LecturaCabecera cabecera;
  PeticionRecibida peticion;
  // Writing.
  std::string salida;
  size_t enviado = 0;
  std::shared_ptr<const std::string> cuerpo;
  size_t cuerpo_enviado = 0;
  bool mantener = true;
  bool roto = false;
  Reloj::time_point ultimo_envio;
  // An answer in pieces: its writer waits for each piece to leave before the next.
  std::condition_variable pieza_enviada;
  bool ultima_pieza = false;
  // Stream.
  std::deque<std::string> piezas;
  size_t bytes_piezas = 0;
  bool avisada = false;
  std::string latido;
  std::chrono::milliseconds cada_latido{0};
  std::function<void()> al_cerrar;

  ~Conexion() {
    if (fd >= 0) ::close(fd);
  }
};

struct Nucleo {
  ServidorHttp::Filtro filtro;
  ServidorHttp::ManejadorPeticion manejador;
  ServidorHttp::Plazos plazos;
  int epoll = -1, escucha = -1;
  // Made with the core, before any thread can see it: a stop signal may wake the loop from
  // another thread at any time, even before the port is open.
  const int despertador = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The loop's guard (see Bucle), made here so that a server that could not make it never starts:
  // without it a spare thread would spin on a descriptor that never waits.
  const int guardia = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const int error_descriptores = despertador < 0 || guardia < 0 ? errno : 0;
  std::atomic<bool> parando{false};
  // Connections handed back to the server's thread.
  std::mutex m;
  std::vector<std::shared_ptr<Conexion>> devueltas;
  bool despierto = false;

  ~Nucleo() {
    for (int fd : {epoll, despertador, guardia, escucha})
      if (fd >= 0) ::close(fd);
  }

  void despertar() {
    uint64_t uno = 1;
    [[maybe_unused]] ssize_t n = ::write(despertador, &uno, sizeof uno);
  }
  void devolver(std::shared_ptr<Conexion> c) {
    bool avisar;
    {
      std::lock_guard lk(m);
      devueltas.push_back(std::move(c));
      avisar = !despierto;
      despierto = true;
    }
    if (avisar) despertar();
  }
  // Only with the connection's lock held, so the descriptor cannot be closed meanwhile.
  void armar(Conexion& c, uint32_t eventos) {
    epoll_event ev{};
    ev.events = eventos | EPOLLONESHOT;
    ev.data.u64 = c.id;
    epoll_ctl(epoll, EPOLL_CTL_MOD, c.fd, &ev);
  }
};

enum class Envio { Completo, Pendiente, Roto };

// Whether bytes of the answer wait for room in the socket.
bool pendiente(const Conexion& c) { return c.enviado < c.salida.size() || c.cuerpo; }

// Sends what is pending without blocking.
Envio escribir(Conexion& c) {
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
    ssize_t k = ::sendmsg(c.fd, &m, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Envio::Pendiente;
      c.roto = true;
      return Envio::Roto;
    }
    c.ultimo_envio = Reloj::now();
    size_t hecho = size_t(k);
    size_t de_salida = std::min(hecho, c.salida.size() - c.enviado);
    c.enviado += de_salida;
    c.cuerpo_enviado += hecho - de_salida;
  }
}

// After a whole answer went out, with the lock held (any thread): the connection waits for the
// next request, or is half closed.
void tras_respuesta(Nucleo& n, const std::shared_ptr<Conexion>& c) {
  if (c->roto) {
    n.devolver(c);
    return;
  }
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
  if (!c->entrada.empty())
    n.devolver(c);  // the next request is already here
  else
    n.armar(*c, EPOLLIN | EPOLLRDHUP);
}

// Starts writing an answer whose bytes are in place, with the lock held (any thread).
void enviar_respuesta(Nucleo& n, const std::shared_ptr<Conexion>& c) {
  c->fase = Fase::Escribiendo;
  c->ultimo_envio = Reloj::now();
  switch (escribir(*c)) {
    case Envio::Completo: tras_respuesta(n, c); break;
    case Envio::Pendiente: n.armar(*c, EPOLLOUT); break;
    case Envio::Roto: n.devolver(c); break;
  }
}

void poner_respuesta(Conexion& c, int codigo, std::string_view tipo, std::string_view extra, const std::string* cuerpo,
                     std::shared_ptr<const std::string> compartido) {
  size_t largo = cuerpo ? cuerpo->size() : compartido->size();
  c.salida = cabecera_respuesta_http(codigo, tipo, largo, c.mantener, extra);
  c.enviado = 0;
  if (cuerpo)
    c.salida += *cuerpo;
  else
    c.cuerpo = std::move(compartido);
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

// The server's loop. One thread at a time leads it: waits on every connection and moves each one
// forward. A request for a quick lane that is idle is run by the leading thread itself, which
// first hands the lead to another thread (see Relevo): its answer needs no thread to be woken, as
// a single-threaded server's would not, while the loop goes on serving the other connections.
// Only the leading thread touches the loop's own state (the connection table, the batch of
// events, the deadlines); the hand-over, under the turn's lock, passes it on.
class Bucle : public Relevo {
 public:
  explicit Bucle(std::shared_ptr<Nucleo> n) : n_(std::move(n)) {}

  void correr() {
    repaso_ = Reloj::now();
    // The first spare starts with the loop, not with the first request that needs it.
    {
      std::lock_guard l(turno_m_);
      lanzar_reserva();
    }
    liderar();
    esperar_turnos();
    // The loop is over once its last leader left it; the threads that took a turn end too, each
    // after the job it may still be running.
    std::vector<std::thread> hilos;
    {
      std::lock_guard l(turno_m_);
      hilos.swap(hilos_);
    }
    for (auto& h : hilos) h.join();
  }

  static constexpr uint64_t kIdEscucha = 0, kIdDespertador = 1;

  bool ceder() override {
    {
      std::lock_guard l(turno_m_);
      if (guardia_ < 0) return false;
      // With no thread to be had, this one keeps the lead.
      if (!de_guardia_ && esperan_ + arrancan_ == 0 && !lanzar_reserva()) return false;
      libre_ = true;
      t_al_frente = false;
    }
    ceder_procesador_a_los_carriles(false);
    armar_guardia(kRelevoTras);
    return true;
  }

 private:
  // How long the lead may wait for the thread that stepped aside to run a job before a spare
  // thread takes it. Nearly every job is over well before: the spare is not even woken, and the
  // connections that wait meanwhile wait no longer than this.
  static constexpr auto kRelevoTras = std::chrono::milliseconds(2);

  // A spare thread, with the turn's lock held; false when the system refused one.
  bool lanzar_reserva() {
    try {
      hilos_.push_back(lanzar_hilo("servidor", [this] { esperar_turnos(true); }));
    } catch (...) {
      return false;
    }
    ++arrancan_;
    return true;
  }

  void armar_guardia(std::chrono::nanoseconds tras) {
    itimerspec t{};
    t.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(tras).count();
    t.it_value.tv_nsec = (tras % std::chrono::seconds(1)).count();
    timerfd_settime(guardia_, 0, &t, nullptr);  // a zero time would disarm it instead
  }
  void desarmar_guardia() {
    itimerspec t{};
    timerfd_settime(guardia_, 0, &t, nullptr);
  }

  // A thread that is not leading: takes the lead back when it is free (the thread that stepped
  // aside, back from its job), else stands guard over the lead while it is away, else waits to
  // stand guard; until the loop is over.
  void esperar_turnos(bool recien_lanzado = false) {
    std::unique_lock l(turno_m_);
    if (recien_lanzado) --arrancan_;
    for (;;) {
      if (terminado_) return;
      if (libre_) {
        libre_ = false;
        l.unlock();
        desarmar_guardia();
        liderar();
        l.lock();
        continue;
      }
      if (de_guardia_) {
        ++esperan_;
        turno_cv_.wait(l, [this] { return terminado_ || !de_guardia_; });
        --esperan_;
        continue;
      }
      de_guardia_ = true;
      l.unlock();
      uint64_t veces;
      while (::read(guardia_, &veces, sizeof veces) < 0 && errno == EINTR) {
      }
      l.lock();
      de_guardia_ = false;
      // Another spare stands guard while this one leads.
      if (libre_ || terminado_) turno_cv_.notify_one();
    }
  }

  // Leads the loop until this thread hands the lead over or the loop is over.
  void liderar() {
    t_al_frente = true;
    // Every request is handed to a lane (or run here) while the loop goes back to waiting.
    ceder_procesador_a_los_carriles();
    for (;;) {
      ofrecer_relevo(this);
      if (!seguir_con_lo_recibido()) return;
      ofrecer_relevo(nullptr);
      if (auto ahora = Reloj::now(); ahora >= repaso_) {
        repasar(ahora);
        repaso_ = ahora + std::chrono::milliseconds(250);
      }
      if (n_->parando.load() && !limite_parada_) {
        limite_parada_ = Reloj::now() + n_->plazos.parada;
        empezar_parada();
      }
      if (limite_parada_ && (quedan_respuestas() == 0 || Reloj::now() >= *limite_parada_)) {
        // What is still under way at the limit is cut: its client sees the connection close, and
        // a writer waiting for room learns it at once.
        cerrar_todas();
        {
          std::lock_guard l(turno_m_);
          terminado_ = true;
          t_al_frente = false;
        }
        turno_cv_.notify_all();
        armar_guardia(std::chrono::nanoseconds(1));  // the guard, too, learns the loop is over
        return;
      }
      // With no connection and nothing paused there is no deadline to look after: an idle server
      // sleeps until a client or a stop wakes it.
      const bool nada_que_repasar = conexiones_.empty() && !escucha_pausada_ && !limite_parada_;
      int k = epoll_wait(n_->epoll, eventos_, 64, nada_que_repasar ? -1 : 250);
      k_ = std::max(k, 0);
      i_ = 0;
    }
  }

  // Moves on with what the last wait brought, where the leader before left it; false when this
  // thread handed the lead over meanwhile.
  bool seguir_con_lo_recibido() {
    for (;;) {
      while (j_ < lote_.size()) {
        auto c = std::move(lote_[j_++]);
        atender(c, 0);
        if (!t_al_frente) return false;
      }
      lote_.clear();
      j_ = 0;
      if (i_ >= k_) return true;
      const epoll_event ev = eventos_[i_++];
      const uint64_t id = ev.data.u64;
      if (id == kIdEscucha) {
        aceptar();
      } else if (id == kIdDespertador) {
        tomar_devueltas();
      } else if (auto it = conexiones_.find(id); it != conexiones_.end()) {
        auto c = it->second;
        atender(c, ev.events);
        if (!t_al_frente) return false;
      }
    }
  }

  void aceptar() {
    for (;;) {
      int fd = ::accept4(n_->escucha, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // No descriptor to be had: new connections wait in the queue until one frees. Closing
          // another to make room would let anyone who opens connections fast enough close each
          // newcomer in turn, a page reload among them.
          pausar_escucha();
        }
        return;
      }
      if (conexiones_.size() >= n_->plazos.maximo_conexiones && !ceder_una()) {
        ::close(fd);
        continue;
      }
      int si = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
      auto c = std::make_shared<Conexion>();
      c->id = siguiente_id_++;
      c->fd = fd;
      c->desde = Reloj::now();
      c->plazo = c->desde + n_->plazos.peticion;
      c->hay_peticion = true;  // a new connection owes its first request from the start
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      ev.data.u64 = c->id;
      if (epoll_ctl(n_->epoll, EPOLL_CTL_ADD, fd, &ev) != 0) continue;  // closed with c
      conexiones_.emplace(c->id, std::move(c));
    }
  }

  void pausar_escucha() {
    epoll_event ev{};
    ev.data.u64 = kIdEscucha;
    epoll_ctl(n_->epoll, EPOLL_CTL_MOD, n_->escucha, &ev);
    escucha_pausada_ = true;
  }
  void reanudar_escucha() {
    if (!escucha_pausada_ || n_->parando.load()) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kIdEscucha;
    epoll_ctl(n_->epoll, EPOLL_CTL_MOD, n_->escucha, &ev);
    escucha_pausada_ = false;
  }

  // Closes the connection that has waited longest for a request it has begun (else for one at
  // all); false when none is waiting.
  bool ceder_una() {
    std::shared_ptr<Conexion> peor;
    std::pair<bool, Reloj::time_point> clave_peor{};
    for (auto& [id, c] : conexiones_) {
      std::lock_guard lk(c->m);
      if (c->fase != Fase::Leyendo && c->fase != Fase::Cerrando) continue;
      // Half-closed ones first, then requests under way, then quiet kept-alive connections.
      std::pair<bool, Reloj::time_point> clave{!(c->fase == Fase::Cerrando || c->hay_peticion), c->desde};
      if (!peor || clave < clave_peor) {
        peor = c;
        clave_peor = clave;
      }
    }
    if (!peor) return false;
    std::unique_lock lk(peor->m);
    cerrar(peor, lk);
    return true;
  }

  // The connections handed back to the loop, to be moved on one by one.
  void tomar_devueltas() {
    uint64_t v;
    [[maybe_unused]] ssize_t r = ::read(n_->despertador, &v, sizeof v);
    std::lock_guard lk(n_->m);
    lote_.swap(n_->devueltas);
    n_->despierto = false;
  }

  // One event (or a hand-back, with no event) of a connection.
  void atender(const std::shared_ptr<Conexion>& c, uint32_t eventos) {
    std::unique_lock lk(c->m);
    if (c->roto) return cerrar(c, lk);
    switch (c->fase) {
      case Fase::Leyendo:
        if (eventos != 0 && !leer(*c)) {
          // A client may close its side right after a whole request: that one is still answered.
          if (c->entrada.empty() && !c->cabecera_lista) return cerrar(c, lk);
          c->fin_entrada = true;
        }
        return avanzar(c, lk);
      case Fase::Escribiendo:
        switch (escribir(*c)) {
          case Envio::Completo: return tras_respuesta(*n_, c);
          case Envio::Pendiente: return n_->armar(*c, EPOLLOUT);
          case Envio::Roto: return cerrar(c, lk);
        }
        return;
      case Fase::Piezas:
        switch (escribir(*c)) {
          case Envio::Completo:
            if (c->ultima_pieza) return tras_respuesta(*n_, c);
            c->pieza_enviada.notify_all();
            return;
          case Envio::Pendiente:
            return n_->armar(*c, EPOLLOUT);
          case Envio::Roto:
            return cerrar(c, lk);
        }
        return;
      case Fase::Flujo: {
        if ((eventos & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && !descartar(*c)) return cerrar(c, lk);
        c->avisada = false;
        return escribir_flujo(c, lk);
      }
      case Fase::Cerrando:
        if (eventos != 0 && !descartar(*c)) return cerrar(c, lk);
        return n_->armar(*c, EPOLLIN | EPOLLRDHUP);
      case Fase::Atendiendo:
      case Fase::Cerrada: return;
    }
  }

  // Reads what has arrived; false when the client closed or failed.
  bool leer(Conexion& c) {
    char b[64 << 10];
    for (size_t turno = 0; turno < kLecturaPorTurno;) {
      // Never more than the request in progress needs: what follows waits in the socket.
      size_t falta = c.cabecera_lista ? c.cabecera.largo_cuerpo - std::min(c.entrada.size(), c.cabecera.largo_cuerpo)
                                      : kMaximoCabeceraHttp + 1 - std::min(c.entrada.size(), kMaximoCabeceraHttp);
      if (falta == 0) return true;
      ssize_t k = ::recv(c.fd, b, std::min(sizeof b, std::max<size_t>(falta, 1)), 0);
      if (k > 0) {
        c.entrada.append(b, size_t(k));
        turno += size_t(k);
        // A head is read one piece at a time: the piece may already end it, and what follows is
        // then sized by it.
        if (!c.cabecera_lista) return true;
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
    return true;
  }

  // Reads and drops; false when the client closed or failed.
  bool descartar(Conexion& c) {
    char b[64 << 10];
    for (size_t turno = 0; turno < kLecturaPorTurno;) {
      ssize_t k = ::recv(c.fd, b, sizeof b, 0);
      if (k > 0) {
        turno += size_t(k);
        continue;
      }
      if (k < 0 && errno == EINTR) continue;
      return k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
  }

  // Moves a reading connection forward with what it holds: waits for more, refuses, or hands the
  // whole request to its handler.
  void avanzar(const std::shared_ptr<Conexion>& c, std::unique_lock<std::mutex>& lk) {
    if (n_->parando.load() && !c->cabecera_lista) return cerrar(c, lk);
    if (!c->cabecera_lista) {
      if (c->entrada.empty()) return n_->armar(*c, EPOLLIN | EPOLLRDHUP);
      if (!c->hay_peticion) {
        c->hay_peticion = true;
        c->desde = Reloj::now();
        c->plazo = c->desde + n_->plazos.peticion;
      }
      c->peticion = PeticionRecibida{};
      c->cabecera = leer_cabecera_http(c->entrada, c->peticion);
      switch (c->cabecera.estado) {
        case LecturaCabecera::Estado::Incompleta:
          if (c->fin_entrada) return cerrar(c, lk);
          return n_->armar(*c, EPOLLIN | EPOLLRDHUP);
        case LecturaCabecera::Estado::Rechazada: {
          std::string cuerpo = texto_error(c->cabecera.motivo);
          return rechazar(c, c->cabecera.codigo, "application/json; charset=utf-8", cuerpo);
        }
        case LecturaCabecera::Estado::Lista: break;
      }
      c->entrada.erase(0, c->cabecera.largo);
      c->cabecera_lista = true;
      if (n_->filtro) {
        if (auto r = n_->filtro(c->peticion, c->cabecera.largo_cuerpo))
          return rechazar(c, r->codigo, r->tipo, r->cuerpo);
      }
      // Room for the whole body at once (within the limit the head was checked against).
      c->entrada.reserve(c->cabecera.largo_cuerpo);
      if (c->cabecera.continuar && c->entrada.size() < c->cabecera.largo_cuerpo) {
        static constexpr std::string_view kSigue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (::send(c->fd, kSigue.data(), kSigue.size(), MSG_NOSIGNAL) != ssize_t(kSigue.size()))
          return cerrar(c, lk);
      }
    }
    size_t largo = c->cabecera.largo_cuerpo;
    if (c->entrada.size() < largo) {
      if (c->fin_entrada) return cerrar(c, lk);
      return n_->armar(*c, EPOLLIN | EPOLLRDHUP);
    }
    PeticionRecibida p = std::move(c->peticion);
    if (c->entrada.size() == largo) {
      p.cuerpo = std::move(c->entrada);
      c->entrada.clear();
    } else {
      p.cuerpo = c->entrada.substr(0, largo);
      c->entrada.erase(0, largo);
    }
    c->cabecera_lista = false;
    c->mantener = p.mantener && !c->fin_entrada;
    c->fase = Fase::Atendiendo;
    lk.unlock();
    n_->manejador(std::move(p), Contestacion(c, n_));
  }

  // Answers from the head alone and closes: the body, if any, is never read.
  void rechazar(const std::shared_ptr<Conexion>& c, int codigo, std::string_view tipo, const std::string& cuerpo) {
    c->mantener = false;
    c->cabecera_lista = false;
    c->entrada.clear();
    poner_respuesta(*c, codigo, tipo, {}, &cuerpo, nullptr);
    enviar_respuesta(*n_, c);
  }

  // Pieces are framed only once what went before has gone out: a reader that does not read
  // holds at most the stream's ceiling of bytes twice over.
  void escribir_flujo(const std::shared_ptr<Conexion>& c, std::unique_lock<std::mutex>& lk) {
    for (;;) {
      if (c->enviado == c->salida.size()) {
        if (c->piezas.empty()) return n_->armar(*c, EPOLLIN | EPOLLRDHUP);
        c->salida.clear();
        c->enviado = 0;
        for (auto& p : c->piezas) {
          if (p.empty()) continue;
          fmt::format_to(std::back_inserter(c->salida), "{:x}\r\n", p.size());
          c->salida += p;
          c->salida += "\r\n";
        }
        c->piezas.clear();
        c->bytes_piezas = 0;
      }
      switch (escribir(*c)) {
        case Envio::Completo: continue;
        case Envio::Pendiente: return n_->armar(*c, EPOLLIN | EPOLLRDHUP | EPOLLOUT);
        case Envio::Roto: return cerrar(c, lk);
      }
    }
  }

  // Deadlines, and a stream's heartbeat.
  void repasar(Reloj::time_point ahora) {
    const std::chrono::milliseconds escritura =
        limite_parada_ ? std::min<std::chrono::milliseconds>(n_->plazos.escritura, kEscrituraEnParada)
                       : n_->plazos.escritura;
    std::vector<std::shared_ptr<Conexion>> todas;
    todas.reserve(conexiones_.size());
    for (auto& [id, c] : conexiones_) todas.push_back(c);
    for (auto& c : todas) {
      std::unique_lock lk(c->m);
      switch (c->fase) {
        case Fase::Leyendo:
          if (ahora < c->plazo) break;
          // A request begun but not finished learns why it is dropped; silence is just closed.
          if (c->hay_peticion && (!c->entrada.empty() || c->cabecera_lista)) {
            std::string cuerpo = texto_error("La petición tardó demasiado en llegar");
            rechazar(c, 408, "application/json; charset=utf-8", cuerpo);
          } else {
            cerrar(c, lk);
          }
          break;
        case Fase::Escribiendo:
          if (ahora - c->ultimo_envio >= escritura) cerrar(c, lk);
          break;
        case Fase::Piezas:
          // Only a piece the client does not take counts: the writer may take its time.
          if (pendiente(*c) && ahora - c->ultimo_envio >= escritura) cerrar(c, lk);
          break;
        case Fase::Cerrando:
          if (ahora >= c->plazo) cerrar(c, lk);
          break;
        case Fase::Flujo:
          if (c->enviado < c->salida.size()) {
            if (ahora - c->ultimo_envio >= escritura) cerrar(c, lk);
          } else if (c->piezas.empty() && ahora - c->ultimo_envio >= c->cada_latido) {
            c->piezas.push_back(c->latido);
            c->bytes_piezas += c->latido.size();
            escribir_flujo(c, lk);
          }
          break;
        case Fase::Atendiendo:
        case Fase::Cerrada: break;
      }
    }
    // A descriptor may also have freed elsewhere in the program.
    reanudar_escucha();
  }

  void cerrar(const std::shared_ptr<Conexion>& c, std::unique_lock<std::mutex>& lk) {
    if (c->fase == Fase::Cerrada) return;
    c->fase = Fase::Cerrada;
    c->pieza_enviada.notify_all();
    ::close(c->fd);
    c->fd = -1;
    c->piezas.clear();
    c->bytes_piezas = 0;
    auto al_cerrar = std::move(c->al_cerrar);
    c->al_cerrar = nullptr;
    conexiones_.erase(c->id);
    reanudar_escucha();
    lk.unlock();
    if (al_cerrar) al_cerrar();
  }

  // Stops listening; what waits for a request or streams is closed, answers in progress go on.
  void empezar_parada() {
    if (n_->escucha >= 0) {
      ::close(n_->escucha);
      n_->escucha = -1;
    }
    std::vector<std::shared_ptr<Conexion>> todas;
    for (auto& [id, c] : conexiones_) todas.push_back(c);
    for (auto& c : todas) {
      std::unique_lock lk(c->m);
      if (c->fase == Fase::Leyendo || c->fase == Fase::Flujo || c->fase == Fase::Cerrando) cerrar(c, lk);
    }
  }

  void cerrar_todas() {
    std::vector<std::shared_ptr<Conexion>> todas;
    for (auto& [id, c] : conexiones_) todas.push_back(c);
    for (auto& c : todas) {
      std::unique_lock lk(c->m);
      cerrar(c, lk);
    }
  }

  size_t quedan_respuestas() {
    size_t n = 0;
    for (auto& [id, c] : conexiones_) {
      std::lock_guard lk(c->m);
      n += c->fase == Fase::Atendiendo || c->fase == Fase::Escribiendo || c->fase == Fase::Piezas;
    }
    return n;
  }

  std::shared_ptr<Nucleo> n_;
  // The leader's own state.
  std::unordered_map<uint64_t, std::shared_ptr<Conexion>> conexiones_;
  uint64_t siguiente_id_ = 2;
  bool escucha_pausada_ = false;
  epoll_event eventos_[64];
  int k_ = 0, i_ = 0;  // the last wait's events, and the next one to move on
  std::vector<std::shared_ptr<Conexion>> lote_;  // handed-back connections, and the next one
  size_t j_ = 0;
  Reloj::time_point repaso_;
  std::optional<Reloj::time_point> limite_parada_;
  // The turn.
  std::mutex turno_m_;
  std::condition_variable turno_cv_;
  const int guardia_ = n_->guardia;  // fires when the lead waited too long
  bool libre_ = false;       // the lead waits for a thread to take it
  bool terminado_ = false;   // the loop is over
  bool de_guardia_ = false;  // a spare thread waits on the guard's timer
  unsigned esperan_ = 0;     // spare threads waiting to stand guard
  unsigned arrancan_ = 0;    // threads started that have not waited yet
  std::vector<std::thread> hilos_;
  static thread_local bool t_al_frente;  // the calling thread leads the loop
};

thread_local bool Bucle::t_al_frente = false;

}  // namespace http_detalle

using namespace http_detalle;

bool FlujoHttp::enviar(std::string pieza) {
  auto c = c_.lock();
  if (!c) return false;
  bool dejada;
  {
    std::lock_guard lk(c->m);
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
      if (c->avisada) return true;
    }
    c->avisada = true;
    dejada = c->roto;
  }
  n_->devolver(std::move(c));
  return !dejada;
}

bool PiezasHttp::esperar_turno(std::unique_lock<std::mutex>& lk) {
  for (;;) {
    if (c_->roto || (c_->fase != Fase::Atendiendo && c_->fase != Fase::Piezas)) return false;
    if (!pendiente(*c_)) return true;
    // The server's thread wakes the writer when the piece leaves or the connection closes; the
    // bound only covers a server that stopped altogether meanwhile.
    auto limite = c_->ultimo_envio + n_->plazos.escritura + std::chrono::seconds(1);
    if (c_->pieza_enviada.wait_until(lk, limite) == std::cv_status::timeout && Reloj::now() >= limite) {
      c_->roto = true;
      n_->devolver(c_);
      return false;
    }
  }
}

// With the lock held and nothing pending: what goes before a chunk's size, the head the first
// time and the end of the chunk before after that.
void PiezasHttp::empezar_trozo() {
  if (c_->fase == Fase::Atendiendo) {
    c_->salida = cabecera_respuesta_http(200, tipo_, std::nullopt, c_->mantener, {});
    c_->fase = Fase::Piezas;
    c_->ultima_pieza = false;
  } else {
    c_->salida = "\r\n";
  }
  c_->enviado = 0;
  c_->ultimo_envio = Reloj::now();
}

bool PiezasHttp::enviar(std::string& pieza) {
  if (pieza.empty()) return true;
  std::unique_lock lk(c_->m);
  if (!esperar_turno(lk)) return false;
  // The piece before has left: its buffer comes back emptied for the writer to fill again, and
  // this one is sent from where it lies.
  std::swap(*libre_, pieza);
  pieza.clear();
  empezar_trozo();
  fmt::format_to(std::back_inserter(c_->salida), "{:x}\r\n", libre_->size());
  c_->cuerpo = libre_;
  c_->cuerpo_enviado = 0;
  switch (escribir(*c_)) {
    case Envio::Completo:
      return true;
    case Envio::Pendiente:
      n_->armar(*c_, EPOLLOUT);
      return true;
    case Envio::Roto:
      n_->devolver(c_);
      return false;
  }
  return false;
}

void PiezasHttp::terminar(std::string& resto) {
  std::unique_lock lk(c_->m);
  if (!esperar_turno(lk)) return;
  empezar_trozo();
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

bool PiezasHttp::empezada() const {
  std::lock_guard lk(c_->m);
  return c_->fase != Fase::Atendiendo;
}

void PiezasHttp::cortar() {
  std::lock_guard lk(c_->m);
  if (c_->fase != Fase::Piezas) return;
  c_->roto = true;
  n_->devolver(c_);
}

void Contestacion::responder(int codigo, std::string_view tipo, std::string cuerpo, std::string_view extra) {
  std::lock_guard lk(c_->m);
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
  std::lock_guard lk(c_->m);
  if (c_->fase != Fase::Atendiendo) return;
  if (cuerpo->size() > kCuerpoQueSeCopia)
    poner_respuesta(*c_, codigo, tipo, extra, nullptr, std::move(cuerpo));
  else
    poner_respuesta(*c_, codigo, tipo, extra, cuerpo.get(), nullptr);
  enviar_respuesta(*n_, c_);
}

std::shared_ptr<FlujoHttp> Contestacion::abrir_flujo(std::string_view tipo, std::string_view extra, std::string latido,
                                                     std::chrono::milliseconds cada, std::function<void()> al_cerrar) {
  {
    std::lock_guard lk(c_->m);
    if (c_->fase != Fase::Atendiendo) return std::make_shared<FlujoHttp>(std::weak_ptr<Conexion>(), n_);
    c_->mantener = false;
    c_->salida = cabecera_respuesta_http(200, tipo, std::nullopt, true, extra);
    c_->enviado = 0;
    c_->fase = Fase::Flujo;
    c_->latido = std::move(latido);
    c_->cada_latido = cada;
    c_->ultimo_envio = Reloj::now();
    c_->al_cerrar = std::move(al_cerrar);
    c_->avisada = true;
  }
  n_->devolver(c_);
  return std::make_shared<FlujoHttp>(c_, n_);
}

ServidorHttp::ServidorHttp(Filtro filtro, ManejadorPeticion manejador, Plazos plazos) : n_(std::make_shared<Nucleo>()) {
  n_->filtro = std::move(filtro);
  n_->manejador = std::move(manejador);
  n_->plazos = plazos;
}

ServidorHttp::~ServidorHttp() = default;

Resultado<int> ServidorHttp::abrir(uint16_t puerto) {
  auto error = [](const char* que) { return fallo(fmt::format("{}: {}", que, texto_error_sistema(errno))); };
  if (n_->despertador < 0 || n_->guardia < 0)
    return fallo(fmt::format("No se pudo preparar el servidor: {}", texto_error_sistema(n_->error_descriptores)));
  n_->epoll = epoll_create1(EPOLL_CLOEXEC);
  if (n_->epoll < 0) return error("No se pudo preparar el servidor");
  n_->escucha = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (n_->escucha < 0) return error("No se pudo abrir el puerto");
  int si = 1;
  setsockopt(n_->escucha, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(puerto);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(n_->escucha, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(n_->escucha, SOMAXCONN) != 0)
    return error("No se pudo abrir el puerto");
  socklen_t largo = sizeof a;
  getsockname(n_->escucha, reinterpret_cast<sockaddr*>(&a), &largo);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = Bucle::kIdEscucha;
  epoll_ctl(n_->epoll, EPOLL_CTL_ADD, n_->escucha, &ev);
  ev.data.u64 = Bucle::kIdDespertador;
  epoll_ctl(n_->epoll, EPOLL_CTL_ADD, n_->despertador, &ev);
  return int(ntohs(a.sin_port));
}

void ServidorHttp::correr() { Bucle(n_).correr(); }

void ServidorHttp::detener() {
  n_->parando.store(true);
  if (n_->despertador >= 0) n_->despertar();
}

}  // namespace orquil

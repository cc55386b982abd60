#include "shell/servidor_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/errores_sistema.hpp"
#include "core/reglas_hilos.hpp"
#include "core/runtime.hpp"
#include "shell/conexion_http.hpp"
#include "shell/turno_bucle.hpp"

namespace orquil {

namespace http_detalle {

// The server's loop: waits on every connection and moves each one forward. One thread at a time
// leads it (TurnoBucle). A request for a quick lane that is idle is run by the leading thread
// itself, which first hands the lead to another thread: its answer needs no thread to be woken, as
// a single-threaded server's would not, while the loop goes on serving the other connections.
// Only the leading thread touches the loop's own state (the connection table, the batch of
// events, the deadlines).
class Bucle {
 public:
  explicit Bucle(std::shared_ptr<Nucleo> n) : n_(std::move(n)) {}

  void correr() {
    repaso_ = Reloj::now();
    cupo_ = std::min(n_->plazos.maximo_conexiones, cupo_de_conexiones());
    turno_.correr();
  }

  static constexpr uint64_t kIdEscucha = 0, kIdDespertador = 1;

 private:
  // A connection accepted this recently is never the one that gives way: its request may be in
  // its socket still unread, behind the others accepted in the same turn.
  static constexpr auto kGraciaNueva = std::chrono::milliseconds(250);

  // Leads the loop until this thread hands the lead over or the loop is over.
  void guiar() {
    for (;;) {
      ofrecer_traspaso(&turno_);
      if (!seguir_con_lo_recibido()) return;
      ofrecer_traspaso(nullptr);
      if (auto ahora = Reloj::now(); ahora >= repaso_) {
        repasar(ahora);
        repaso_ = ahora + std::chrono::milliseconds(250);
      }
      if (n_->parando.load() && !limite_parada_) {
        limite_parada_ =
            std::min(Reloj::now() + n_->plazos.parada, Reloj::time_point(Reloj::duration(n_->parar_hasta.load())));
        empezar_parada();
      }
      if (limite_parada_ && (quedan_respuestas() == 0 || Reloj::now() >= *limite_parada_)) {
        // What is still under way at the limit is cut: its client sees the connection close, and
        // a writer waiting for room learns it at once.
        cerrar_todas();
        turno_.terminar();
        return;
      }
      // With no connection and nothing paused there is no deadline to look after: an idle server
      // sleeps until a client or a stop wakes it.
      const bool nada_que_repasar = conexiones_.empty() && !escucha_pausada_ && !limite_parada_ && !tope_visto_;
      int k = epoll_wait(n_->epoll, eventos_, 64, nada_que_repasar ? -1 : 250);
      k_ = std::max(k, 0);
      i_ = 0;
    }
  }

  // The rule of the loop's own state, at the steps that change it.
  void solo_al_frente() const {
    ORQUIL_REGLA(turno_.al_frente(), "solo el hilo que guía el bucle del servidor toca su estado");
  }

  // Moves on with what the last wait brought, where the leader before left it; false when this
  // thread handed the lead over meanwhile.
  bool seguir_con_lo_recibido() {
    for (;;) {
      while (j_ < lote_.size()) {
        auto c = std::move(lote_[j_++]);
        atender(c, 0);
        if (!turno_.al_frente()) return false;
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
        if (!turno_.al_frente()) return false;
      }
    }
  }

  void aceptar() {
    solo_al_frente();
    for (;;) {
      // The connections' share is counted, never guessed from the number the next descriptor would
      // take: connections that come and go leave low numbers free among taken ones. At the share
      // the one that has waited longest for a request gives way, so a page's new connection gets
      // in at once whatever others hold; when none can, new ones wait in the queue.
      if (conexiones_.size() >= cupo_) {
        const bool cedida = ceder_una(Reloj::now());
        tope_alcanzado(Tope::Cupo);
        if (!cedida) return pausar_escucha();
      }
      int fd = ::accept4(n_->escucha, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // No descriptor to be had: new connections wait in the queue until one frees.
          tope_alcanzado(Tope::SinDescriptores);
          pausar_escucha();
        }
        return;
      }
      int si = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &si, sizeof si);
      const auto ahora = Reloj::now();
      // A client's connection may be open before its request is: a browser opens one ahead, a client
      // busy elsewhere writes a while after connecting. Closing it at a request's time would lose
      // a request the client counts as sent on a connection it holds as fresh.
      auto c = std::make_shared<Conexion>(siguiente_id_++, fd, ahora, ahora + n_->plazos.primer_byte);
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      ev.data.u64 = c->id;
      if (epoll_ctl(n_->epoll, EPOLL_CTL_ADD, fd, &ev) != 0) continue;  // closed with c
      conexiones_.emplace(c->id, std::move(c));
    }
  }

  // A station whose page cannot connect learns why on standard error: one line when the
  // connections first meet their limit, one when they have been clear of it a while, never one per
  // connection turned away.
  enum class Tope { Cupo, SinDescriptores };
  static constexpr auto kCalmaTope = std::chrono::seconds(5);
  void tope_alcanzado(Tope cual) {
    const bool nuevo = !tope_visto_;
    tope_visto_ = Reloj::now();
    if (!nuevo) return;
    if (cual == Tope::Cupo)
      std::fprintf(stderr,
                   "[ORQUIL] Las conexiones llegaron a su tope de %zu: cada conexión nueva cierra la que más lleva "
                   "esperando su petición, o espera en la cola\n",
                   cupo_);
    else
      std::fprintf(stderr,
                   "[ORQUIL] No queda ningún descriptor libre para conexiones nuevas (%zu abiertas): esperan en la "
                   "cola hasta que se libere uno\n",
                   conexiones_.size());
    std::fflush(stderr);
  }
  void tope_despejado(Reloj::time_point ahora) {
    if (!tope_visto_ || escucha_pausada_ || conexiones_.size() >= cupo_ || ahora - *tope_visto_ < kCalmaTope) return;
    tope_visto_.reset();
    std::fprintf(stderr, "[ORQUIL] Las conexiones vuelven a caber bajo su tope de %zu (%zu abiertas)\n", cupo_,
                 conexiones_.size());
    std::fflush(stderr);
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
  bool ceder_una(Reloj::time_point ahora) {
    std::shared_ptr<Conexion> peor;
    std::pair<bool, Reloj::time_point> clave_peor{};
    bool recien_llegadas = false;
    for (auto& [id, c] : conexiones_) {
      CerrojoTomado lk(c->m);
      if (c->fase != Fase::Leyendo && c->fase != Fase::Cerrando) continue;
      if (c->fase == Fase::Leyendo && c->hay_peticion && ahora - c->desde < kGraciaNueva) {
        recien_llegadas = true;
        continue;
      }
      // A quiet connection whose client has just sent a request the loop has not read yet is not
      // quiet: closing it would lose that request unanswered.
      if (c->fase == Fase::Leyendo && !c->hay_peticion && trae_bytes(*c)) {
        recien_llegadas = true;
        continue;
      }
      // Half-closed ones first, then requests under way, then quiet kept-alive connections.
      std::pair<bool, Reloj::time_point> clave{!(c->fase == Fase::Cerrando || c->hay_peticion), c->desde};
      if (!peor || clave < clave_peor) {
        peor = c;
        clave_peor = clave;
      }
    }
    // A page's quiet kept-alive connection is not closed for newcomers that may turn out silent:
    // once their grace is over, they give way first.
    if (!peor || (clave_peor.first && recien_llegadas)) return false;
    CerrojoTomado lk(peor->m);
    cerrar(peor, lk);
    return true;
  }

  // The connections handed back to the loop, to be moved on one by one.
  void tomar_devueltas() {
    solo_al_frente();
    uint64_t v;
    [[maybe_unused]] ssize_t r = ::read(n_->despertador, &v, sizeof v);
    CerrojoTomado lk(n_->m);
    lote_.swap(n_->devueltas);
    n_->despierto = false;
  }

  // One event (or a hand-back, with no event) of a connection.
  void atender(const std::shared_ptr<Conexion>& c, uint32_t eventos) {
    solo_al_frente();
    CerrojoTomado lk(c->m);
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

  // Whether the client has sent bytes the loop has not read yet.
  static bool trae_bytes(const Conexion& c) ORQUIL_REQUIERE(c.m) {
    int n = 0;
    return ::ioctl(c.fd, FIONREAD, &n) == 0 && n > 0;
  }

  // Reads what has arrived; false when the client closed or failed.
  bool leer(Conexion& c) ORQUIL_REQUIERE(c.m) {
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
  bool descartar(Conexion& c) ORQUIL_REQUIERE(c.m) {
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
  void avanzar(const std::shared_ptr<Conexion>& c, CerrojoTomado& lk) ORQUIL_REQUIERE(c->m) {
    if (n_->parando.load() && !c->cabecera_lista) return cerrar(c, lk);
    if (!c->cabecera_lista) {
      if (c->entrada.empty()) return n_->armar(*c, EPOLLIN | EPOLLRDHUP);
      if (!c->hay_peticion || c->sin_bytes) {
        c->hay_peticion = true;
        c->sin_bytes = false;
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
    lk.soltar_hasta_el_final();
    n_->manejador(std::move(p), Contestacion(c, n_));
  }

  // Answers from the head alone and closes: the body, if any, is never read.
  void rechazar(const std::shared_ptr<Conexion>& c, int codigo, std::string_view tipo, const std::string& cuerpo)
      ORQUIL_REQUIERE(c->m) {
    c->mantener = false;
    c->cabecera_lista = false;
    c->entrada.clear();
    poner_respuesta(*c, codigo, tipo, {}, &cuerpo, nullptr);
    enviar_respuesta(*n_, c);
  }

  // Pieces are framed only once what went before has gone out: a reader that does not read
  // holds at most the stream's ceiling of bytes twice over.
  void escribir_flujo(const std::shared_ptr<Conexion>& c, CerrojoTomado& lk) ORQUIL_REQUIERE(c->m) {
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

  // Past the write time with bytes still waiting, a client that took none since the last look is
  // dropped; one that took some reads, however slowly, and its time starts over.
  static bool vencida(Conexion& c, Reloj::time_point ahora, std::chrono::milliseconds escritura) ORQUIL_REQUIERE(c.m) {
    if (ahora - c.ultimo_envio < escritura) return false;
    if (!tomo_desde_la_ultima_vez(c)) return true;
    c.ultimo_envio = ahora;
    return false;
  }

  // Deadlines, and a stream's heartbeat.
  void repasar(Reloj::time_point ahora) {
    solo_al_frente();
    const std::chrono::milliseconds escritura =
        limite_parada_ ? std::min<std::chrono::milliseconds>(n_->plazos.escritura, kEscrituraEnParada)
                       : n_->plazos.escritura;
    std::vector<std::shared_ptr<Conexion>> todas;
    todas.reserve(conexiones_.size());
    for (auto& [id, c] : conexiones_) todas.push_back(c);
    for (auto& c : todas) {
      CerrojoTomado lk(c->m);
      switch (c->fase) {
        case Fase::Leyendo:
          if (ahora < c->plazo) break;
          // A request begun but not finished learns why it is dropped; silence is just closed.
          if (c->hay_peticion && (!c->entrada.empty() || c->cabecera_lista)) {
            std::string cuerpo = texto_error("La petición tardó demasiado en llegar");
            rechazar(c, 408, "application/json; charset=utf-8", cuerpo);
          } else if (trae_bytes(*c)) {
            // Its client reused it just as its time ran out, and the loop was busy meanwhile: the
            // request it sent is read on the loop's next turn, from now on under a request's time.
            c->plazo = ahora + n_->plazos.peticion;
          } else {
            cerrar(c, lk);
          }
          break;
        case Fase::Escribiendo:
          if (vencida(*c, ahora, escritura)) cerrar(c, lk);
          break;
        case Fase::Piezas:
          // Only a piece the client does not take counts: the writer may take its time.
          if (pendiente(*c) && vencida(*c, ahora, escritura)) cerrar(c, lk);
          break;
        case Fase::Cerrando:
          if (ahora >= c->plazo) cerrar(c, lk);
          break;
        case Fase::Flujo:
          if (c->enviado < c->salida.size()) {
            if (vencida(*c, ahora, escritura)) cerrar(c, lk);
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
    tope_despejado(ahora);
  }

  void cerrar(const std::shared_ptr<Conexion>& c, CerrojoTomado& lk) ORQUIL_REQUIERE(c->m) {
    solo_al_frente();
    ORQUIL_REGLA(c->m.sostenido(), "una conexión se cierra con su cerrojo tomado");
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
    lk.soltar_hasta_el_final();
    if (al_cerrar) al_cerrar();
  }

  // Stops listening; what waits for a request or streams is closed, answers in progress go on.
  void empezar_parada() {
    solo_al_frente();
    if (n_->escucha >= 0) {
      ::close(n_->escucha);
      n_->escucha = -1;
    }
    std::vector<std::shared_ptr<Conexion>> todas;
    for (auto& [id, c] : conexiones_) todas.push_back(c);
    for (auto& c : todas) {
      CerrojoTomado lk(c->m);
      if (c->fase == Fase::Leyendo || c->fase == Fase::Flujo || c->fase == Fase::Cerrando) cerrar(c, lk);
    }
  }

  void cerrar_todas() {
    std::vector<std::shared_ptr<Conexion>> todas;
    for (auto& [id, c] : conexiones_) todas.push_back(c);
    for (auto& c : todas) {
      CerrojoTomado lk(c->m);
      cerrar(c, lk);
    }
  }

  size_t quedan_respuestas() {
    size_t n = 0;
    for (auto& [id, c] : conexiones_) {
      CerrojoTomado lk(c->m);
      n += c->fase == Fase::Atendiendo || c->fase == Fase::Escribiendo || c->fase == Fase::Piezas;
    }
    return n;
  }

  std::shared_ptr<Nucleo> n_;
  // The leader's own state.
  std::unordered_map<uint64_t, std::shared_ptr<Conexion>> conexiones_;
  uint64_t siguiente_id_ = 2;
  bool escucha_pausada_ = false;
  size_t cupo_ = 0;  // the connections' share of the process's descriptors
  std::optional<Reloj::time_point> tope_visto_;  // when the limit last acted; nothing once clear of it
  epoll_event eventos_[64];
  int k_ = 0, i_ = 0;  // the last wait's events, and the next one to move on
  std::vector<std::shared_ptr<Conexion>> lote_;  // handed-back connections, and the next one
  size_t j_ = 0;
  Reloj::time_point repaso_;
  std::optional<Reloj::time_point> limite_parada_;
  TurnoBucle turno_{n_->guardia, [this] { guiar(); }};
};

}  // namespace http_detalle

using namespace http_detalle;

namespace {
// The process's open-file limit; nothing when there is none.
std::optional<size_t> limite_de_descriptores() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return size_t(std::min<rlim_t>(l.rlim_cur, rlim_t(std::numeric_limits<int>::max())));
}
}  // namespace

size_t descriptores_del_programa() {
  auto limite = limite_de_descriptores();
  if (!limite) return 1024;
  // A quarter of the limit, and never less than 64 once the limit allows it.
  return *limite < 256 ? *limite / 4 : std::max<size_t>(64, *limite / 4);
}

size_t cupo_de_conexiones() {
  auto limite = limite_de_descriptores();
  if (!limite) return std::numeric_limits<size_t>::max();
  return *limite - std::min(*limite, descriptores_del_programa());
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

void ServidorHttp::detener(std::chrono::steady_clock::time_point hasta) {
  n_->parar_hasta.store(hasta.time_since_epoch().count());
  n_->parando.store(true);
  if (n_->despertador >= 0) n_->despertar();
}

}  // namespace orquil

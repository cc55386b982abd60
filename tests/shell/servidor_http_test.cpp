// The server's loop runs a quick lane's job on the thread that read its request, and hands the
// loop to another thread meanwhile: a job that takes its time must hold neither the other
// connections nor the order of its lane, and a stop waits for its answer.
#include <pthread.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "apoyo.hpp"
#include "core/hilos.hpp"
#include "core/runtime.hpp"
#include "shell/servidor_http.hpp"

namespace orquil::prueba {
namespace {

std::string nombre_hilo() {
  char nombre[16] = {};
  pthread_getname_np(pthread_self(), nombre, sizeof nombre);
  return nombre;
}

// A server whose paths are "/lento" (a small-reads job that waits for the latch), "/otro" (a
// small-reads job that answers at once) and "/ya" (answered by the loop itself); each job notes
// its path and thread as it starts.
class ServidorDeCarriles {
 public:
  explicit ServidorDeCarriles(ServidorHttp::Plazos plazos = {})
      : abierto_(soltar_.get_future().share()),
        http_(nullptr, [this](PeticionRecibida p, Contestacion c) { atender(std::move(p), std::move(c)); }, plazos) {
    auto puerto = http_.abrir(0);
    EXPECT_TRUE(puerto.ok());
    puerto_ = puerto.ok() ? *puerto : 0;
    hilo_ = std::thread([this] {
      nombrar_hilo("bucle-prueba");
      http_.correr();
      termino_ = true;
    });
  }
  ~ServidorDeCarriles() {
    abrir();
    http_.detener();
    if (hilo_.joinable()) hilo_.join();
  }
  void abrir() {
    std::call_once(una_vez_, [this] { soltar_.set_value(); });
  }
  int puerto() const { return puerto_; }
  ServidorHttp& http() { return http_; }
  std::thread& hilo() { return hilo_; }
  bool termino() const { return termino_; }
  int recibidas() const { return recibidas_; }
  std::vector<std::pair<std::string, std::string>> vistos() {
    std::lock_guard l(m_);
    return vistos_;
  }

 private:
  void atender(PeticionRecibida p, Contestacion c) {
    ++recibidas_;
    if (p.ruta == "/ya") return c.responder(200, "text/plain", std::string("ya"));
    runtime_.en_carril(TipoComando::Sincrono, [this, ruta = p.ruta, c]() mutable {
      {
        std::lock_guard l(m_);
        vistos_.emplace_back(ruta, nombre_hilo());
      }
      if (ruta == "/lento") abierto_.wait();
      c.responder(200, "text/plain", ruta.substr(1));
    });
  }

  Runtime runtime_;
  std::promise<void> soltar_;
  std::shared_future<void> abierto_;
  std::once_flag una_vez_;
  std::mutex m_;
  std::vector<std::pair<std::string, std::string>> vistos_;
  ServidorHttp http_;
  int puerto_ = 0;
  std::atomic<bool> termino_{false};
  std::atomic<int> recibidas_{0};
  std::thread hilo_;
};

// A GET answered in the background, with a generous bound (the machine may be busy).
std::future<std::string> pedir(int puerto, const std::string& ruta) {
  return std::async(std::launch::async, [puerto, ruta] {
    httplib::Client c("127.0.0.1", puerto);
    c.set_read_timeout(60, 0);
    auto r = c.Get(ruta);
    return r && r->status == 200 ? r->body : std::string("sin respuesta");
  });
}

bool listo(std::future<std::string>& f, std::chrono::seconds plazo = std::chrono::seconds(30)) {
  return f.wait_for(plazo) == std::future_status::ready;
}

}  // namespace

TEST(ServidorHttp, UnTrabajoRapidoQueTardaNoDetieneLasOtrasConexionesNiElOrdenDeSuCarril) {
  ServidorDeCarriles s;
  auto lento = pedir(s.puerto(), "/lento");
  ASSERT_TRUE(esperar([&] { return s.vistos().size() == 1; }, 30000));
  // Run where its request was read: no lane thread had to be woken for it.
  EXPECT_NE(s.vistos()[0].second, "comandos");

  // The loop goes on: another connection is answered while the job waits.
  auto ya = pedir(s.puerto(), "/ya");
  ASSERT_TRUE(listo(ya)) << "el bucle quedó esperando al trabajo lento";
  EXPECT_EQ(ya.get(), "ya");
  // Jobs of the same lane still run one at a time, in arrival order.
  auto otro = pedir(s.puerto(), "/otro");
  ASSERT_TRUE(esperar([&] { return s.recibidas() == 3; }, 30000));
  auto tercero = pedir(s.puerto(), "/ya");
  ASSERT_TRUE(listo(tercero));
  EXPECT_FALSE(listo(otro, std::chrono::seconds(0))) << "corrió a la vez que el trabajo lento";
  EXPECT_EQ(s.vistos().size(), 1u);

  s.abrir();
  ASSERT_TRUE(listo(lento));
  ASSERT_TRUE(listo(otro));
  EXPECT_EQ(lento.get(), "lento");
  EXPECT_EQ(otro.get(), "otro");
  auto vistos = s.vistos();
  ASSERT_EQ(vistos.size(), 2u);
  EXPECT_EQ(vistos[0].first, "/lento");
  EXPECT_EQ(vistos[1].first, "/otro");

  // Many in a row, each finding the lane idle, all answered.
  for (int i = 0; i < 200; ++i) {
    auto r = pedir(s.puerto(), "/otro");
    ASSERT_TRUE(listo(r)) << "petición " << i;
    ASSERT_EQ(r.get(), "otro") << "petición " << i;
  }
}

TEST(ServidorHttp, LaParadaEsperaLaRespuestaDeUnTrabajoQueCorreEnElHiloDelServidor) {
  ServidorHttp::Plazos plazos;
  plazos.parada = std::chrono::seconds(60);
  ServidorDeCarriles s(plazos);
  auto lento = pedir(s.puerto(), "/lento");
  ASSERT_TRUE(esperar([&] { return s.vistos().size() == 1; }, 30000));
  s.http().detener();
  // Once the server no longer takes connections, its loop still waits for the answer in
  // progress, whatever the thread that answer runs on.
  ASSERT_TRUE(esperar(
      [&] {
        httplib::Client c("127.0.0.1", s.puerto());
        c.set_connection_timeout(1, 0);
        return !c.Get("/ya");
      },
      30000));
  EXPECT_FALSE(s.termino());
  s.abrir();
  ASSERT_TRUE(listo(lento));
  EXPECT_EQ(lento.get(), "lento");
  s.hilo().join();
  EXPECT_TRUE(s.termino());
}

// At the stop's limit, a request taken whose answer has not come is not left hanging: its client
// sees the connection close, while the job that holds it still runs.
TEST(ServidorHttp, AlLimiteDeLaParadaLaPeticionSinRespuestaVeCerrarseSuConexion) {
  ServidorHttp::Plazos plazos;
  plazos.parada = std::chrono::milliseconds(200);
  ServidorDeCarriles s(plazos);
  auto lento = pedir(s.puerto(), "/lento");
  ASSERT_TRUE(esperar([&] { return s.vistos().size() == 1; }, 30000));
  s.http().detener();
  ASSERT_TRUE(listo(lento)) << "the client was left waiting after the stop";
  EXPECT_EQ(lento.get(), "sin respuesta");
  s.abrir();
  s.hilo().join();
  EXPECT_TRUE(s.termino());
}

// Answers sent in pieces, each on a writer thread of its own, to two clients that read at different
// paces: a slow one that takes a few kilobytes now and then, and one that takes nothing. Over three
// times the write time the slow one keeps its answer and then gets all of it; the stopped one is
// dropped. Whether a client reads is told by what it takes, not by whether the server could write
// meanwhile: a socket that holds megabytes takes nothing from the server until a good part of them has
// gone.
TEST(ServidorHttp, UnLectorLentoConservaSuRespuestaYUnoQueNoLeeLaPierde) {
  constexpr int kPiezas = 128;
  const std::string pieza(256u << 10, 'x');
  struct Escritor {
    std::thread hilo;
    std::atomic<bool> cortada{false}, terminada{false};
  };
  std::map<std::string, Escritor> escritores;
  escritores["/lento"];
  escritores["/parado"];
  ServidorHttp::Plazos plazos;
  plazos.escritura = std::chrono::seconds(1);
  ServidorHttp http(
      nullptr,
      [&](PeticionRecibida p, Contestacion c) {
        Escritor& e = escritores.at(p.ruta);
        e.hilo = std::thread([&e, &pieza, c] {
          PiezasHttp piezas = c.en_piezas("text/plain");
          for (int i = 0; i < kPiezas; ++i) {
            std::string s = pieza;
            if (!piezas.enviar(s)) {
              e.cortada = true;
              return;
            }
          }
          std::string resto;
          piezas.terminar(resto);
          e.terminada = true;
        });
      },
      plazos);
  auto puerto = http.abrir(0);
  ASSERT_TRUE(puerto.ok());
  std::thread bucle([&] { http.correr(); });
  struct Parar {
    ServidorHttp& http;
    std::thread& bucle;
    std::map<std::string, Escritor>& escritores;
    ~Parar() {
      http.detener();
      bucle.join();
      for (auto& [ruta, e] : escritores)
        if (e.hilo.joinable()) e.hilo.join();
    }
  } parar{http, bucle, escritores};

  // Both with a receive buffer as small as the system allows, and their answers begun.
  std::map<std::string, int> clientes;
  for (const auto& ruta : {std::string("/lento"), std::string("/parado")}) {
    bool conectado = false;
    int fd = conectar_a_loopback(*puerto, conectado, 30, 4096);
    clientes[ruta] = fd;
    ASSERT_TRUE(conectado);
    const std::string peticion = "GET " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(fd, peticion.data(), peticion.size(), MSG_NOSIGNAL), ssize_t(peticion.size()));
    char b[512];
    ASSERT_GT(recv(fd, b, sizeof b, 0), 0) << ruta;
  }
  struct Cerrar {
    std::map<std::string, int>& clientes;
    ~Cerrar() {
      for (auto& [ruta, fd] : clientes) close(fd);
    }
  } cerrar{clientes};

  // The slow one takes what its buffer holds ten times per write time, for three write times.
  const auto fin = std::chrono::steady_clock::now() + 3 * plazos.escritura;
  size_t tomados = 0;
  while (std::chrono::steady_clock::now() < fin) {
    char b[64 << 10];
    ssize_t n = recv(clientes["/lento"], b, sizeof b, 0);
    ASSERT_GT(n, 0) << "the slow reader was dropped after " << tomados << " bytes";
    tomados += size_t(n);
    const auto siguiente = std::chrono::steady_clock::now() + plazos.escritura / 10;
    esperar([&] { return std::chrono::steady_clock::now() >= siguiente; });
  }
  // Far less than the sockets between them hold: the server could not write to it meanwhile.
  EXPECT_LT(tomados, size_t(1) << 20);
  EXPECT_TRUE(esperar([&] { return escritores["/parado"].cortada.load(); }, 30000)) << "the stopped reader was kept";
  EXPECT_FALSE(escritores["/lento"].cortada) << "the slow reader was dropped";

  // Read on, the slow one gets its whole answer.
  std::string cola;
  size_t total = tomados;
  for (;;) {
    char b[64 << 10];
    ssize_t n = recv(clientes["/lento"], b, sizeof b, 0);
    if (n <= 0) break;
    total += size_t(n);
    cola.append(b, size_t(n));
    if (cola.size() > 16) cola.erase(0, cola.size() - 16);
    if (cola.ends_with("\r\n0\r\n\r\n")) break;
  }
  EXPECT_TRUE(cola.ends_with("\r\n0\r\n\r\n")) << "cut after " << total << " bytes";
  EXPECT_GT(total, size_t(kPiezas) * pieza.size());
  EXPECT_TRUE(esperar([&] { return escritores["/lento"].terminada.load(); }, 30000));
}

namespace {

// A GET of `ruta` on a kept-alive connection of the client's own.
bool enviar_get(int fd, const std::string& ruta) {
  const std::string p = "GET " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  return send(fd, p.data(), p.size(), MSG_NOSIGNAL) == ssize_t(p.size());
}

// The body of the next answer on `fd`; nothing when the connection closes or fails first.
std::optional<std::string> leer_respuesta(int fd) {
  std::string r;
  char b[4096];
  for (;;) {
    if (const size_t fin = r.find("\r\n\r\n"); fin != std::string::npos) {
      const size_t largo = r.find("Content-Length: ");
      if (largo == std::string::npos) return std::nullopt;
      const size_t n = std::stoul(r.substr(largo + 16));
      if (r.size() >= fin + 4 + n) return r.substr(fin + 4, n);
    }
    const ssize_t k = recv(fd, b, sizeof b, 0);
    if (k <= 0) return std::nullopt;
    r.append(b, size_t(k));
  }
}

}  // namespace

// A client that reuses its quiet kept-alive connection just as its quiet time runs out, while the
// loop is busy with another request: the request it sent, still unread in the socket, is answered,
// never dropped with the connection.
TEST(ServidorHttp, UnaConexionReusadaAlVencerSuTiempoCalladaRespondeLaPeticionQueYaTrae) {
  ServidorHttp::Plazos plazos;
  plazos.ocioso = std::chrono::milliseconds(300);
  std::promise<void> soltar;
  std::shared_future<void> suelto = soltar.get_future().share();
  std::atomic<bool> ocupado{false};
  ServidorHttp http(
      nullptr,
      [&](PeticionRecibida p, Contestacion c) {
        // On the loop's own thread: the loop does nothing else until it is let go.
        if (p.ruta == "/ocupa") {
          ocupado = true;
          suelto.wait();
        }
        c.responder(200, "text/plain", p.ruta.substr(1));
      },
      plazos);
  auto puerto = http.abrir(0);
  ASSERT_TRUE(puerto.ok());
  std::thread bucle([&] { http.correr(); });
  struct Parar {
    ServidorHttp& http;
    std::thread& bucle;
    std::promise<void>& soltar;
    std::shared_future<void>& suelto;
    ~Parar() {
      if (suelto.wait_for(std::chrono::seconds(0)) != std::future_status::ready) soltar.set_value();
      http.detener();
      bucle.join();
    }
  } parar{http, bucle, soltar, suelto};

  bool conectado = false;
  const int a = conectar_a_loopback(*puerto, conectado);
  ASSERT_TRUE(conectado && enviar_get(a, "/primera"));
  ASSERT_EQ(leer_respuesta(a), "primera");
  const auto callada_desde = std::chrono::steady_clock::now();
  const int b = conectar_a_loopback(*puerto, conectado);
  ASSERT_TRUE(conectado && enviar_get(b, "/ocupa"));
  ASSERT_TRUE(esperar([&] { return ocupado.load(); }, 30000));
  // The quiet time runs out while the loop is busy, and then the client reuses the connection.
  esperar([&] { return std::chrono::steady_clock::now() > callada_desde + 3 * plazos.ocioso; }, 30000);
  ASSERT_TRUE(enviar_get(a, "/segunda"));
  soltar.set_value();
  EXPECT_EQ(leer_respuesta(b), "ocupa");
  EXPECT_EQ(leer_respuesta(a), "segunda") << "la petición que traía la conexión se perdió";
  close(a);
  close(b);
}

namespace {

// A server that answers each path with its name, on a loop thread of its own, with `plazos`.
class ServidorEco {
 public:
  explicit ServidorEco(ServidorHttp::Plazos plazos)
      : http_(nullptr, [](PeticionRecibida p, Contestacion c) { c.responder(200, "text/plain", p.ruta.substr(1)); },
              plazos) {
    auto p = http_.abrir(0);
    EXPECT_TRUE(p.ok());
    puerto = p.ok() ? *p : 0;
    bucle_ = std::thread([this] { http_.correr(); });
  }
  ~ServidorEco() { detener(); }
  void detener() {
    if (!bucle_.joinable()) return;
    http_.detener();
    bucle_.join();
  }
  // A new client connection; -1 when it could not connect.
  int conectar() const {
    bool conectado = false;
    const int fd = conectar_a_loopback(puerto, conectado);
    EXPECT_TRUE(conectado);
    return conectado ? fd : -1;
  }
  int puerto = 0;

 private:
  ServidorHttp http_;
  std::thread bucle_;
};

// Everything the server sends on `fd` until it closes it.
std::string leer_hasta_el_cierre(int fd) {
  std::string r;
  char b[4096];
  for (ssize_t k; (k = recv(fd, b, sizeof b, 0)) > 0;) r.append(b, size_t(k));
  return r;
}

bool enviar(int fd, std::string_view t) { return send(fd, t.data(), t.size(), MSG_NOSIGNAL) == ssize_t(t.size()); }

void esperar_hasta(std::chrono::steady_clock::time_point t) {
  esperar([&] { return std::chrono::steady_clock::now() > t; }, 60000);
}

}  // namespace

// A client may open its connection a while before it writes the request on it (a browser opens
// one ahead; a client busy elsewhere writes late): the request is answered even when it comes after
// a request's own time, and a connection that never sends anything is still closed.
TEST(ServidorHttp, UnaConexionNuevaQueEscribeTardeSeRespondeYUnaCalladaSeCierra) {
  ServidorHttp::Plazos plazos;
  plazos.peticion = std::chrono::milliseconds(300);
  plazos.primer_byte = std::chrono::seconds(3);
  ServidorEco s(plazos);
  const int tarde = s.conectar(), callada = s.conectar();
  ASSERT_TRUE(tarde >= 0 && callada >= 0);
  const auto desde = std::chrono::steady_clock::now();
  esperar_hasta(desde + 3 * plazos.peticion);
  ASSERT_TRUE(enviar_get(tarde, "/tarde"));
  EXPECT_EQ(leer_respuesta(tarde), "tarde") << "la petición de una conexión recién abierta se perdió";
  // The silent one is closed once its first byte's time is over: the read ends, and not before.
  char b;
  EXPECT_EQ(recv(callada, &b, 1, 0), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - desde, plazos.primer_byte);
  close(tarde);
  close(callada);
}

// A new connection's longer wait is for its first byte only: once a request has begun it has a
// request's own time, counted from that byte, however soon or late after the connect it came. A
// head begun at once and left unfinished is refused at a request's time, not held open for the
// first byte's; a request begun late and finished within its own time is answered.
TEST(ServidorHttp, UnaPeticionEmpezadaTieneSuPropioTiempoDesdeSuPrimerByte) {
  ServidorHttp::Plazos plazos;
  plazos.peticion = std::chrono::seconds(2);
  plazos.primer_byte = std::chrono::seconds(12);
  ServidorEco s(plazos);
  const int a_medias = s.conectar(), tarde = s.conectar();
  ASSERT_TRUE(a_medias >= 0 && tarde >= 0);
  const auto desde = std::chrono::steady_clock::now();

  ASSERT_TRUE(enviar(a_medias, "GET /a_medias HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  const std::string rechazo = leer_hasta_el_cierre(a_medias);
  const auto tardo = std::chrono::steady_clock::now() - desde;
  EXPECT_TRUE(rechazo.starts_with("HTTP/1.1 408")) << rechazo;
  EXPECT_LT(tardo, plazos.primer_byte / 2) << "una cabecera a medias se mantuvo abierta "
                                           << std::chrono::duration_cast<std::chrono::milliseconds>(tardo).count()
                                           << " ms";

  esperar_hasta(desde + plazos.primer_byte - plazos.peticion / 2);
  ASSERT_TRUE(enviar(tarde, "GET /tarde HTTP/1.1\r\n"));
  esperar_hasta(desde + plazos.primer_byte + plazos.peticion / 4);
  ASSERT_TRUE(enviar(tarde, "Host: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(leer_respuesta(tarde), "tarde") << "una petición empezada tarde se cortó antes de su propio tiempo";
  close(a_medias);
  close(tarde);
}

// Connections that connect and say nothing hold the connections' share for their first byte's
// time, much longer than a request's: at the share, the page's new connection still gets in, its
// quiet kept-alive one is not the one that gives way, and a stop does not wait for the silent ones.
TEST(ServidorHttp, ConexionesNuevasCalladasNoEchanALaPaginaNiDetienenLaParada) {
  ServidorHttp::Plazos plazos;
  plazos.primer_byte = std::chrono::seconds(120);
  plazos.parada = std::chrono::seconds(60);
  plazos.maximo_conexiones = 4;
  ServidorEco s(plazos);
  const int pagina = s.conectar();
  ASSERT_GE(pagina, 0);
  ASSERT_TRUE(enviar_get(pagina, "/primera"));
  ASSERT_EQ(leer_respuesta(pagina), "primera");
  std::vector<int> calladas;
  for (int i = 0; i < 6; ++i) calladas.push_back(s.conectar());
  esperar_hasta(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  const int nueva = s.conectar();
  ASSERT_GE(nueva, 0);
  ASSERT_TRUE(enviar_get(nueva, "/nueva"));
  EXPECT_EQ(leer_respuesta(nueva), "nueva") << "la conexión nueva de la página no entró";
  ASSERT_TRUE(enviar_get(pagina, "/otra"));
  EXPECT_EQ(leer_respuesta(pagina), "otra") << "la conexión de la página se cerró por las calladas";

  const auto parada = std::chrono::steady_clock::now();
  s.detener();
  EXPECT_LT(std::chrono::steady_clock::now() - parada, plazos.parada / 2);
  for (int fd : calladas) close(fd);
  close(nueva);
  close(pagina);
}

}  // namespace orquil::prueba

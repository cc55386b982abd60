#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <sstream>
#include <thread>

#include "apoyo.hpp"
#include "audio_fixturas.hpp"
#include "biblioteca_y_reporte.hpp"
#include "binario_prueba.hpp"

namespace orquil::prueba {
namespace {

json cuerpo(const httplib::Result& r) { return json::parse(r->body); }

// Runs `orquil --comando ...` with its own data folder; answers exit code, stdout and stderr.
struct SalidaComando {
  int codigo;
  std::string salida, error;
};
SalidaComando comando_unico(const std::filesystem::path& datos, const std::vector<std::string>& args) {
  CarpetaTemporal tmp;
  std::string cmd = "ORQUIL_DATOS='" + datos.string() + "' ORQUIL_AUDIO=nulo " + ORQUIL_BINARIO;
  for (auto& a : args) cmd += " '" + a + "'";
  cmd += " >" + (tmp / "o").string() + " 2>" + (tmp / "e").string();
  int st = std::system(cmd.c_str());
  auto leer = [](const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  };
  return {WEXITSTATUS(st), leer(tmp / "o"), leer(tmp / "e")};
}

// A number of the process's /proc/PID/status ("VmRSS", "VmHWM", in kB); -1 when absent.
long estado_proceso(pid_t pid, const std::string& campo) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(f, l);)
    if (l.rfind(campo + ":", 0) == 0) return std::stol(l.substr(campo.size() + 1));
  return -1;
}

}  // namespace

TEST(Servidor, PrimeraLineaEsLaDireccionConElPermiso) {
  ServidorPrueba s;
  EXPECT_EQ(s.url.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_GE(s.token.size(), 32u);
  auto r = s.comando("obtener_config_app", {{"clave", "botonera"}});
  EXPECT_EQ(r, json({{"ok", true}, {"valor", nullptr}}));
  r = s.comando("obtener_config_app", {{"clave", "otra"}});
  EXPECT_EQ(r, json({{"ok", false}, {"error", "Clave de configuración no permitida"}}));
  EXPECT_EQ(s.comando("noExiste"), json({{"ok", false}, {"error", "Command noExiste not found"}}));
}

TEST(Servidor, PeticionesSinPermisoOConHostUOrigenAjenoNoEjecutanNada) {
  ServidorPrueba s;
  auto c = s.cliente();
  const std::string escribir = R"({"clave":"botonera","valor":"intruso"})";
  const std::string puerto = std::to_string(s.puerto);
  const std::vector<httplib::Headers> rechazados = {
      {},
      // One character off (never the same character: a token may start with "0").
      {{"X-Orquil-Token", (s.token[0] == '0' ? "1" : "0") + s.token.substr(1)}},
      {{"X-Orquil-Token", s.token}, {"Host", "evil.example:" + puerto}},
      {{"X-Orquil-Token", s.token}, {"Origin", "http://evil.example"}},
      {{"X-Orquil-Token", s.token}, {"Origin", "http://127.0.0.1:1"}},
      {{"Cookie", "orquil_token=malo"}},
  };
  for (const auto& h : rechazados) {
    auto r = c->Post("/api/cmd/guardar_config_app", h, escribir, "application/json");
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
  }
  EXPECT_EQ(s.comando("obtener_config_app", {{"clave", "botonera"}})["valor"], json(nullptr));
  // Same origin with the token is fine.
  auto r = c->Post("/api/cmd/guardar_config_app",
                   {{"X-Orquil-Token", s.token}, {"Origin", "http://127.0.0.1:" + puerto}}, escribir,
                   "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(cuerpo(r)["ok"], json(true));
}

TEST(Servidor, LaCookieDeLaDireccionDaPermiso) {
  ServidorPrueba s;
  auto c = s.cliente();
  auto r = c->Get(("/?t=" + s.token).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto cookie = r->get_header_value("Set-Cookie");
  ASSERT_NE(cookie.find("orquil_token=" + s.token), std::string::npos);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  auto r2 = c->Post("/api/cmd/obtener_config_app", {{"Cookie", "orquil_token=" + s.token}},
                    R"({"clave":"botonera"})", "application/json");
  ASSERT_TRUE(r2);
  EXPECT_EQ(cuerpo(r2)["ok"], json(true));
  // A wrong token in the address sets no cookie.
  auto r3 = c->Get("/?t=malo");
  EXPECT_FALSE(r3->has_header("Set-Cookie"));
}

TEST(Servidor, CuerposMalFormadosSeRechazanSinEjecutar) {
  ServidorPrueba s;
  auto c = s.cliente();
  httplib::Headers h{{"X-Orquil-Token", s.token}};
  auto r = c->Post("/api/cmd/guardar_config_app", h, R"({"clave":"botonera","clave":"log_auto","valor":"x"})",
                   "application/json");
  EXPECT_EQ(cuerpo(r)["ok"], json(false));
  r = c->Post("/api/cmd/guardar_config_app", h, "{", "application/json");
  EXPECT_EQ(cuerpo(r)["ok"], json(false));
  r = c->Post("/api/cmd/guardar_config_app", h, "\x01\x02", "application/octet-stream");
  EXPECT_EQ(cuerpo(r)["error"],
            json("invalid args `clave` for command `guardar_config_app`: command guardar_config_app expected a "
                 "value for key clave but the IPC call used a bytes payload"));
  EXPECT_EQ(s.comando("obtener_config_app", {{"clave", "botonera"}})["valor"], json(nullptr));
}

TEST(Servidor, ElFlujoDeEventosAbreConElPermiso) {
  ServidorPrueba s;
  auto c = s.cliente();
  std::string recibido;
  auto r = c->Get("/api/events", {{"X-Orquil-Token", s.token}},
                  [&](const char* datos, size_t n) {
                    recibido.append(datos, n);
                    return recibido.find("\n\n") == std::string::npos;  // stop after the first message
                  });
  EXPECT_NE(recibido.find(": conectado"), std::string::npos);
  auto sin = s.cliente()->Get("/api/events");
  ASSERT_TRUE(sin);
  EXPECT_EQ(sin->status, 403);
}

// One TCP connection to the server, speaking HTTP/1.1 by hand so the test sees the connection
// itself: a client library would quietly open a new one when the server closes it.
class ConexionCruda {
 public:
  // `recepcion`: the receive buffer, when a small one is wanted (a client that stops reading).
  explicit ConexionCruda(int puerto, int recepcion = 0) {
    fd_ = conectar_a_loopback(puerto, conectada_, 30, recepcion);
  }
  ~ConexionCruda() { close(fd_); }
  bool conectada() const { return conectada_; }
  // Whether the other side closes the connection (or anything arrives) within `espera`.
  bool cerrada_durante(std::chrono::milliseconds espera) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(espera.count())) != 0;
  }

  bool enviar(const std::string& datos) {
    return send(fd_, datos.data(), datos.size(), MSG_NOSIGNAL) == ssize_t(datos.size());
  }
  // Reads until `texto` has arrived; false when the server closed the connection first.
  bool recibir_hasta(const std::string& texto) {
    while (buf_.find(texto) == std::string::npos)
      if (!recibir()) return false;
    return true;
  }
  const std::string& recibido() const { return buf_; }
  int fd() const { return fd_; }

  struct RespuestaCruda {
    std::string cabeceras, cuerpo;
  };
  // Sends one request and reads its answer (sized by Content-Length); nothing when the server
  // closed the connection instead of answering.
  std::optional<RespuestaCruda> pedir(const std::string& peticion) {
    if (!enviar(peticion)) return std::nullopt;
    size_t fin;
    while ((fin = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!recibir()) return std::nullopt;
    RespuestaCruda r{buf_.substr(0, fin + 2), {}};
    auto cl = r.cabeceras.find("Content-Length: ");
    size_t largo = cl == std::string::npos ? 0 : std::stoul(r.cabeceras.substr(cl + 16));
    buf_.erase(0, fin + 4);
    while (buf_.size() < largo)
      if (!recibir()) return std::nullopt;
    r.cuerpo = buf_.substr(0, largo);
    buf_.erase(0, largo);
    return r;
  }

 private:
  bool recibir() {
    char b[4096];
    ssize_t n = recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buf_.append(b, size_t(n));
    return true;
  }
  int fd_ = -1;
  bool conectada_ = false;
  std::string buf_;
};

TEST(Servidor, UnaConexionSirveLasPeticionesDeLaPaginaAunqueCalleUnosSegundos) {
  ServidorPrueba s;
  ASSERT_EQ(s.comando("guardar_config_app", {{"clave", "emisora_nombre"}, {"valor", "Radio Uno"}})["ok"], true);
  ConexionCruda c(s.puerto);
  ASSERT_TRUE(c.conectada());
  const std::string cuerpo = R"({"clave":"emisora_nombre"})";
  const std::string peticion = "POST /api/cmd/obtener_config_app HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(s.puerto) + "\r\nX-Orquil-Token: " + s.token +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo;
  // A page polling a few commands a second: far more than a handful on the same connection.
  for (int i = 0; i < 60; ++i) {
    auto r = c.pedir(peticion);
    ASSERT_TRUE(r) << "el servidor cerró la conexión tras " << i << " peticiones";
    EXPECT_EQ(r->cuerpo, R"({"ok":true,"valor":"Radio Uno"})");
    EXPECT_EQ(r->cabeceras.find("Connection: close"), std::string::npos) << "petición " << i << ":\n" << r->cabeceras;
  }
  // A quiet spell longer than a few seconds (a hidden tab, a slow screen) keeps it too: watch the
  // socket through the spell, so a server that closes it fails here at once.
  EXPECT_FALSE(c.cerrada_durante(std::chrono::seconds(6))) << "el servidor cerró la conexión callada";
  auto r = c.pedir(peticion);
  ASSERT_TRUE(r) << "el servidor cerró la conexión callada";
  EXPECT_EQ(r->cuerpo, R"({"ok":true,"valor":"Radio Uno"})");
}

TEST(Servidor, MuchasConexionesAbiertasNoDejanEsperandoALaSiguiente) {
  ServidorPrueba s;
  const std::string cuerpo = R"({"clave":"emisora_nombre"})";
  const std::string peticion = "POST /api/cmd/obtener_config_app HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(s.puerto) + "\r\nX-Orquil-Token: " + s.token +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(cuerpo.size()) + "\r\n\r\n" + cuerpo;
  // Several pages with their kept-alive connections, all quiet now: each holds a server thread.
  std::vector<std::unique_ptr<ConexionCruda>> abiertas;
  for (int i = 0; i < 40; ++i) {
    abiertas.push_back(std::make_unique<ConexionCruda>(s.puerto));
    ASSERT_TRUE(abiertas.back()->conectada());
    ASSERT_TRUE(abiertas.back()->pedir(peticion)) << "conexión " << i << " sin respuesta";
  }
  // A new page is answered now, not when one of those falls quiet for a minute.
  ConexionCruda nueva(s.puerto);
  auto r = nueva.pedir(peticion);
  ASSERT_TRUE(r) << "la conexión nueva quedó esperando";
  EXPECT_EQ(r->cuerpo, R"({"ok":true,"valor":null})");
}

// Connections that send nothing, or a header line now and then, are what a stalled or hostile
// client holds open: the page must still load, reach its commands and open its event stream.
TEST(Servidor, ConexionesCalladasOQueGoteanNoDejanFueraALaPagina) {
  ServidorPrueba s;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.puerto) + "\r\n";
  std::vector<std::unique_ptr<ConexionCruda>> calladas, goteo;
  for (int i = 0; i < 130; ++i) {
    calladas.push_back(std::make_unique<ConexionCruda>(s.puerto));
    goteo.push_back(std::make_unique<ConexionCruda>(s.puerto));
    ASSERT_TRUE(calladas.back()->conectada() && goteo.back()->conectada());
    ASSERT_TRUE(goteo.back()->enviar("GET / HTTP/1.1\r\n" + host));
  }
  // One more header line a second on every dripping connection, until the server closes them all
  // (or a bound the server must never reach).
  std::atomic<bool> fin{false};
  std::atomic<int> goteo_cerradas{0};
  std::thread gotero([&] {
    std::vector<bool> cerrada(goteo.size(), false);
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!fin && std::chrono::steady_clock::now() < limite && goteo_cerradas < int(goteo.size())) {
      // Paced by the server itself: up to a second's wait for one of them to be answered or closed.
      std::vector<pollfd> abiertas;
      for (size_t i = 0; i < goteo.size(); ++i)
        if (!cerrada[i]) abiertas.push_back({goteo[i]->fd(), POLLIN, 0});
      poll(abiertas.data(), abiertas.size(), 1000);
      for (size_t i = 0; i < goteo.size(); ++i) {
        if (cerrada[i]) continue;
        if (goteo[i]->cerrada_durante(std::chrono::milliseconds(0)) || !goteo[i]->enviar("X-Goteo: 1\r\n")) {
          cerrada[i] = true;
          ++goteo_cerradas;
        }
      }
    }
  });
  struct Parar {
    std::atomic<bool>& fin;
    std::thread& hilo;
    ~Parar() {
      fin = true;
      hilo.join();
    }
  } parar{fin, gotero};
  // The page loads, its commands answer, its event stream opens.
  ConexionCruda pagina(s.puerto);
  auto r = pagina.pedir("GET /?t=" + s.token + " HTTP/1.1\r\n" + host + "Accept-Encoding: gzip\r\n\r\n");
  ASSERT_TRUE(r) << "la página quedó esperando";
  EXPECT_EQ(r->cabeceras.rfind("HTTP/1.1 200", 0), 0u) << r->cabeceras;
  const std::string cuerpo = R"({"clave":"emisora_nombre"})";
  r = pagina.pedir("POST /api/cmd/obtener_config_app HTTP/1.1\r\n" + host + "X-Orquil-Token: " + s.token +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(cuerpo.size()) +
                   "\r\n\r\n" + cuerpo);
  ASSERT_TRUE(r) << "el comando quedó esperando";
  EXPECT_EQ(r->cuerpo, R"({"ok":true,"valor":null})");
  ConexionCruda eventos(s.puerto);
  ASSERT_TRUE(eventos.enviar("GET /api/events HTTP/1.1\r\n" + host + "X-Orquil-Token: " + s.token + "\r\n\r\n"));
  EXPECT_TRUE(eventos.recibir_hasta(": conectado")) << "el flujo de eventos no abrió";
  // And the stalled ones do not stay: the server closes them.
  EXPECT_TRUE(esperar([&] { return goteo_cerradas == int(goteo.size()); }, 60000)) << goteo_cerradas;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (auto& c : calladas) {
    auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
    EXPECT_TRUE(c->cerrada_durante(std::max(queda, std::chrono::milliseconds(0))));
  }
}

// A body above the limit is refused from its head: the answer comes before a byte of it is sent.
TEST(Servidor, UnCuerpoDemasiadoGrandeSeRechazaAntesDeLeerlo) {
  ServidorPrueba s;
  for (size_t largo : {size_t(16u << 20) + 1, size_t(100u << 20)}) {
    ConexionCruda c(s.puerto);
    auto r = c.pedir("POST /api/cmd/guardar_config_app HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.puerto) +
                     "\r\nX-Orquil-Token: " + s.token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(largo) + "\r\n\r\n");
    ASSERT_TRUE(r) << largo;
    EXPECT_EQ(r->cabeceras.rfind("HTTP/1.1 413", 0), 0u) << r->cabeceras;
    EXPECT_EQ(json::parse(r->cuerpo)["ok"], false);
  }
  // The largest body allowed still goes through.
  json args{{"clave", "emisora_nombre"}, {"valor", std::string((16u << 20) - 64, 'a')}};
  EXPECT_EQ(s.comando("guardar_config_app", args)["ok"], true);
}

// A page that stops reading its event stream is dropped once its unsent events pass a few
// megabytes, instead of pinning every event since; a page that reads keeps its stream and gets
// every event.
TEST(Servidor, UnFlujoDeEventosQueNoSeLeeSeCierraSinRetenerMemoria) {
  // Under AddressSanitizer every freed block waits in a quarantine (up to 256 MB) before it is
  // reused: memory the sanitizer keeps, not the server. This server runs without it, so its peak
  // is what the server itself holds; elsewhere the setting is ignored.
  const char* asan = std::getenv("ASAN_OPTIONS");
  ServidorPrueba s({{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=0"}});
  const std::string abrir = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.puerto) +
                            "\r\nX-Orquil-Token: " + s.token + "\r\n\r\n";
  ConexionCruda lenta(s.puerto), atenta(s.puerto);
  ASSERT_TRUE(lenta.enviar(abrir) && lenta.recibir_hasta(": conectado"));
  ASSERT_TRUE(atenta.enviar(abrir) && atenta.recibir_hasta(": conectado"));
  constexpr int kEventos = 3000;
  std::atomic<bool> atenta_abierta{true};
  std::thread lector([&] {
    // Reads as a page does, keeping only the tail where the last event's mark may begin.
    const std::string marca = "\"n\":" + std::to_string(kEventos - 1) + ",";
    std::string cola;
    char b[1 << 16];
    while (cola.find(marca) == std::string::npos) {
      ssize_t k = recv(atenta.fd(), b, sizeof b, 0);
      if (k <= 0) {
        atenta_abierta = false;
        return;
      }
      cola.erase(0, cola.size() > marca.size() ? cola.size() - marca.size() : 0);
      cola.append(b, size_t(k));
    }
  });
  ASSERT_EQ(s.comando("tomar_control", {{"paginaId", "A"}})["ok"], true);
  std::ofstream(("/proc/" + std::to_string(s.pid()) + "/clear_refs").c_str()) << "5";
  const long antes = estado_proceso(s.pid(), "VmHWM");
  // 3,000 events of 30 kB: 90 MB that the slow page never reads.
  auto c = s.cliente();
  c->set_keep_alive(true);
  c->set_tcp_nodelay(true);
  const std::string relleno(30000, 'x');
  std::string fallo;
  for (int i = 0; i < kEventos && fallo.empty(); ++i) {
    // The page keeps its lease as a page does.
    if (i % 20 == 0) c->Post("/api/cmd/renovar_control", {{"X-Orquil-Token", s.token}}, R"({"paginaId":"A"})",
                             "application/json");
    json estado{{"n", i}, {"relleno", relleno}};
    auto r = c->Post("/api/cmd/publicar_al_aire", {{"X-Orquil-Token", s.token}},
                     json{{"paginaId", "A"}, {"estado", estado}}.dump(), "application/json");
    if (!r || json::parse(r->body)["ok"] != true) fallo = std::to_string(i) + ": " + (r ? r->body : "sin respuesta");
  }
  if (!fallo.empty()) ::shutdown(atenta.fd(), SHUT_RDWR);
  lector.join();
  ASSERT_EQ(fallo, "");
  EXPECT_TRUE(atenta_abierta) << "la página que lee perdió su flujo";
  const long pico = estado_proceso(s.pid(), "VmHWM");
  // ThreadSanitizer keeps a shadow of every byte the server touches, a few times its size, and its
  // own records besides: the bound allows for that there, and a server that pinned the 90 MB it
  // never sent would still exceed it several times over.
#if defined(__SANITIZE_THREAD__)
  constexpr long kSombra = 5;
#else
  constexpr long kSombra = 1;
#endif
  EXPECT_LT(pico - antes, 40 * 1024 * kSombra)
      << "el flujo sin leer retuvo los eventos: " << antes << " kB -> " << pico << " kB";
  // The slow page finds its stream closed once it reads what was already sent.
  bool cerrada = false;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cerrada && std::chrono::steady_clock::now() < limite) {
    char b[1 << 16];
    pollfd p{lenta.fd(), POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    cerrada = recv(lenta.fd(), b, sizeof b, 0) <= 0;
  }
  EXPECT_TRUE(cerrada) << "el flujo sin leer sigue abierto";
  // And it opens a new one.
  ConexionCruda otra(s.puerto);
  EXPECT_TRUE(otra.enviar(abrir) && otra.recibir_hasta(": conectado"));
}

// Nothing that has not shown the token (or that a browser of another site sends) may make the
// server hold a body: it is refused from its head, and sending the body anyway costs no memory.
TEST(Servidor, UnCuerpoSinPermisoSeRechazaDesdeLaCabecera) {
  ServidorPrueba s;
  const std::string puerto = std::to_string(s.puerto);
  const std::string host = "Host: 127.0.0.1:" + puerto + "\r\n";
  const std::string permiso = "X-Orquil-Token: " + s.token + "\r\n";
  const std::string largo = "Content-Length: " + std::to_string(16u << 20) + "\r\n";
  const std::string comando = "POST /api/cmd/guardar_config_app HTTP/1.1\r\n";
  struct Caso {
    std::string cabecera;
    int codigo;
  };
  const std::vector<Caso> casos = {
      {"POST / HTTP/1.1\r\n" + host + largo, 405},
      {"POST /index.html?t=" + s.token + " HTTP/1.1\r\n" + host + largo, 405},
      {"PUT /api HTTP/1.1\r\n" + host + largo, 405},
      {"GET / HTTP/1.1\r\n" + host + largo, 400},
      {"GET /?t=" + s.token + " HTTP/1.1\r\n" + host + largo, 400},
      {comando + host + largo, 403},
      {comando + host + "X-Orquil-Token: " + std::string(s.token.size(), 'x') + "\r\n" + largo, 403},
      {comando + host + permiso + "Origin: http://otro.example\r\n" + largo, 403},
      {comando + "Host: otro.example\r\n" + permiso + largo, 421},
  };
  for (const auto& caso : casos) {
    ConexionCruda c(s.puerto);
    auto r = c.pedir(caso.cabecera + "\r\n");
    ASSERT_TRUE(r) << caso.cabecera;
    EXPECT_EQ(r->cabeceras.rfind("HTTP/1.1 " + std::to_string(caso.codigo), 0), 0u) << caso.cabecera << r->cabeceras;
    EXPECT_NE(r->cabeceras.find("Connection: close"), std::string::npos) << r->cabeceras;
  }
  // Many clients sending whole bodies anyway, at once; the peak is counted from here.
  std::ofstream(("/proc/" + std::to_string(s.pid()) + "/clear_refs").c_str()) << "5";
  const long antes = estado_proceso(s.pid(), "VmHWM");
  std::vector<std::thread> clientes;
  for (int i = 0; i < 32; ++i) {
    clientes.emplace_back([&, i] {
      ConexionCruda c(s.puerto);
      timeval t{20, 0};
      setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
      const auto& caso = casos[size_t(i) % casos.size()];
      if (!c.enviar(caso.cabecera + "\r\n")) return;
      const std::string trozo(1u << 20, 'a');
      for (int k = 0; k < 16 && c.enviar(trozo); ++k) {
      }
    });
  }
  for (auto& h : clientes) h.join();
  const long pico = estado_proceso(s.pid(), "VmHWM");
  ASSERT_GT(antes, 0);
  EXPECT_LT(pico - antes, 64 * 1024) << "el servidor guardó cuerpos sin permiso: " << antes << " kB -> " << pico << " kB";
  // The token's holder still sends bodies.
  EXPECT_EQ(s.comando("guardar_config_app", {{"clave", "emisora_nombre"}, {"valor", "Radio Uno"}})["ok"], true);
}

// Every connection takes a descriptor. The server takes all the system allows, and when even those
// run out new connections wait for one to free: none is closed to make room, so a flood of
// connections cannot keep closing a page's new one.
TEST(Servidor, SinDescriptoresLasConexionesNuevasEsperanTurno) {
  {
    ServidorPrueba s({}, {"prlimit", "--nofile=256:4096"});
    std::ifstream f("/proc/" + std::to_string(s.pid()) + "/limits");
    std::string linea;
    while (std::getline(f, linea) && linea.rfind("Max open files", 0) != 0) {
    }
    std::istringstream campos(linea.substr(std::min(linea.size(), sizeof "Max open files" - 1)));
    std::string blando, duro;
    campos >> blando >> duro;
    EXPECT_EQ(blando, "4096") << linea;
    EXPECT_EQ(duro, "4096") << linea;
  }
  ServidorPrueba s({}, {"prlimit", "--nofile=256:256"});
  const std::string pagina =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.puerto) + "\r\nAccept-Encoding: gzip\r\n\r\n";
  std::vector<std::unique_ptr<ConexionCruda>> otras;
  for (int i = 0; i < 600; ++i) {
    otras.push_back(std::make_unique<ConexionCruda>(s.puerto));
    ASSERT_TRUE(otras.back()->conectada() && otras.back()->enviar(pagina)) << i;
  }
  ConexionCruda nueva(s.puerto);
  ASSERT_TRUE(nueva.conectada() && nueva.enviar(pagina));
  // The others leave once answered, freeing a descriptor each, until the newcomer is answered.
  int cerradas_sin_respuesta = 0;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!nueva.cerrada_durante(std::chrono::milliseconds(0)) && std::chrono::steady_clock::now() < limite) {
    std::vector<pollfd> fds;
    for (auto& c : otras)
      if (c) fds.push_back({c->fd(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    for (auto& c : otras) {
      if (!c || !c->cerrada_durante(std::chrono::milliseconds(0))) continue;
      if (!c->recibir_hasta("HTTP/1.1 200")) ++cerradas_sin_respuesta;
      c.reset();
    }
  }
  ASSERT_TRUE(nueva.recibir_hasta("\r\n\r\n")) << "la conexión nueva se cerró sin respuesta";
  EXPECT_EQ(nueva.recibido().rfind("HTTP/1.1 200", 0), 0u) << nueva.recibido();
  EXPECT_EQ(cerradas_sin_respuesta, 0);
}

// Descriptors a process holds now.
static long descriptores_abiertos(long pid) {
  long n = 0;
  std::error_code e;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e);
       !e && it != std::filesystem::directory_iterator(); it.increment(e))
    ++n;
  return n;
}

// However many clients connect, the server leaves descriptors to the rest of the program: the
// files it plays and measures, its database, and the libraries it loads on first use, some of which
// abort the whole process when they cannot open a file as they start. With every descriptor the
// clients could take taken, a command still opens and measures an audio file.
TEST(Servidor, SinDescriptoresElRestoDelProgramaSigueAbriendoArchivos) {
  constexpr int kLimite = 256;
  ServidorPrueba s({}, {"prlimit", "--nofile=" + std::to_string(kLimite) + ":" + std::to_string(kLimite)});
  CarpetaTemporal carpeta;
  const auto audio = carpeta.ruta() / "un_segundo.wav";
  escribir_wav(audio, std::vector<int16_t>(44100, 0), 1, 44100);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(s.puerto) + "\r\n";
  auto peticion = [&](const std::string& cuerpo) {
    return "POST /api/cmd/duracion_archivo HTTP/1.1\r\n" + host + "X-Orquil-Token: " + s.token +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(cuerpo.size()) + "\r\n\r\n" +
           cuerpo;
  };
  const std::string cuerpo = json{{"ruta", audio.string()}}.dump();
  // A page's connection, taken before the flood.
  ConexionCruda pagina(s.puerto);
  auto r = pagina.pedir(peticion(cuerpo));
  ASSERT_TRUE(r);
  ASSERT_EQ(json::parse(r->cuerpo)["ok"], true) << r->cuerpo;
  auto abiertos = [&] { return descriptores_abiertos(s.pid()); };
  // Connections that send nothing: the server keeps each one open for its request's time.
  std::vector<std::unique_ptr<ConexionCruda>> otras;
  for (int i = 0; i < 2 * kLimite; ++i) {
    otras.push_back(std::make_unique<ConexionCruda>(s.puerto));
    ASSERT_TRUE(otras.back()->conectada()) << i;
  }
  // Until the server has taken all it will: many descriptors open, and no more for a while.
  long antes = -1, quietos = 0, mayor = 0;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (quietos < 20 && std::chrono::steady_clock::now() < limite) {
    const long n = abiertos();
    mayor = std::max(mayor, n);
    quietos = n == antes && n > kLimite / 2 ? quietos + 1 : 0;
    antes = n;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(quietos, 20) << "el servidor no dejó de tomar conexiones: " << antes << " descriptores";
  EXPECT_LE(mayor, kLimite - 32) << "el servidor tomó los descriptores que el resto del programa necesita";
  r = pagina.pedir(peticion(cuerpo));
  ASSERT_TRUE(r) << "el programa se detuvo";
  const json j = json::parse(r->cuerpo);
  ASSERT_EQ(j["ok"], true) << r->cuerpo;
  EXPECT_NEAR(j["valor"].get<double>(), 1.0, 0.05) << r->cuerpo;
}

namespace {

// The station at work on a server whose descriptors others try to take: its files, a page's event
// stream opened beforehand, and the commands a page sends, each over a connection of its own made
// while the others hold theirs.
class EstacionAcosada {
 public:
  explicit EstacionAcosada(int limite)
      : limite_(limite), s({}, {"prlimit", "--nofile=" + std::to_string(limite) + ":" + std::to_string(limite)}) {
    for (const char* nombre : {"cancion.wav", "siguiente.wav", "cartucho_a.wav", "cartucho_b.wav"}) {
      archivos_.push_back(carpeta_.ruta() / nombre);
      // Twenty seconds: long enough to be still playing when looked at.
      escribir_wav(archivos_.back(), tono(20.0, 440, 0.2, 1, 22050), 1, 22050);
    }
    host_ = "Host: 127.0.0.1:" + std::to_string(s.puerto) + "\r\n";
    eventos_ = std::make_unique<ConexionCruda>(s.puerto);
    EXPECT_TRUE(eventos_->enviar("GET /api/events HTTP/1.1\r\n" + host_ + "X-Orquil-Token: " + s.token + "\r\n\r\n"));
    EXPECT_TRUE(eventos_->recibir_hasta(": conectado"));
  }

  // Descriptors the program holds now.
  long abiertos() const { return descriptores_abiertos(s.pid()); }

  // Connections that send nothing, twice the limit, until the server has taken all it will.
  void inundar() {
    for (int i = 0; i < 2 * limite_; ++i) {
      calladas.push_back(std::make_unique<ConexionCruda>(s.puerto));
      ASSERT_TRUE(calladas.back()->conectada()) << i;
    }
    esperar_quieto();
  }
  // Until the count of descriptors stays the same a while; answers the highest seen meanwhile.
  long esperar_quieto() {
    long antes = -1, quietos = 0;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (quietos < 20 && std::chrono::steady_clock::now() < limite) {
      const long n = abiertos();
      mayor = std::max(mayor, n);
      quietos = n == antes ? quietos + 1 : 0;
      antes = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(quietos, 20) << "el servidor no dejó de tomar conexiones: " << antes << " descriptores";
    return mayor;
  }

  // One command over a new connection, as a page that has just (re)loaded sends it; answers the
  // parsed body. A quick command's time from the connection's start to its answer is noted.
  json pedir(const std::string& nombre, const json& args, bool rapido = true) {
    const auto t0 = std::chrono::steady_clock::now();
    ConexionCruda c(s.puerto);
    if (!c.conectada()) return json{{"ok", false}, {"error", "sin conexión"}};
    const std::string cuerpo = args.dump();
    auto r = c.pedir("POST /api/cmd/" + nombre + " HTTP/1.1\r\n" + host_ + "X-Orquil-Token: " + s.token +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(cuerpo.size()) +
                     "\r\n\r\n" + cuerpo);
    if (rapido) {
      esperas.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
      if (esperas.back() == espera_mayor()) mas_lento = nombre;
    }
    if (!r) return json{{"ok", false}, {"error", "conexión cerrada sin respuesta"}};
    return json::parse(r->cuerpo);
  }

  // What a station does at once: a length measured, a song played and crossfaded into the next,
  // two cartridges fired, songs imported. Each must work and be heard: the cartridges still sound
  // when asked, the engine reported no file it could not open, and every length is the file's.
  void trabajar() {
    EXPECT_EQ(pedir("estado_control", json::object())["ok"], true);
    auto d = pedir("duracion_archivo", {{"ruta", archivos_[0].string()}});
    ASSERT_EQ(d["ok"], true) << d.dump();
    EXPECT_NEAR(d["valor"].get<double>(), 20.0, 0.1) << d.dump();
    EXPECT_EQ(pedir("reproducir_audio", {{"ruta", archivos_[0].string()}, {"ganancia", 1.0}})["ok"], true);
    EXPECT_EQ(pedir("cruzar_a_cancion", {{"ruta", archivos_[1].string()}, {"duracion", 3.0}, {"ganancia", 1.0}})["ok"],
              true);
    std::vector<json> ids;
    for (size_t i = 2; i < 4; ++i) {
      auto c = pedir("disparar_cartucho", {{"ruta", archivos_[i].string()}, {"ganancia", 1.0}, {"nivelMusica", 0.5}});
      ASSERT_EQ(c["ok"], true) << c.dump();
      ids.push_back(c["valor"]);
    }
    json sonando;
    EXPECT_TRUE(esperar(
        [&] {
          sonando = pedir("cartuchos_sonando", json::object());
          return sonando["ok"] == true && sonando["valor"].size() == 2;
        },
        20000))
        << sonando.dump();
    // A mark after them on the event stream: every error the engine reported came before it.
    const std::string marca = "pagina-" + std::to_string(++marcas_);
    EXPECT_EQ(pedir("tomar_control", {{"paginaId", marca}})["ok"], true);
    ASSERT_TRUE(eventos_->recibir_hasta(marca)) << "el flujo de eventos se cerró";
    EXPECT_EQ(eventos_->recibido().find("orquil://error-"), std::string::npos) << eventos_->recibido();
    pedir("detener_cartucho", json::object());
    pedir("detener_audio", json::object());
    // And the files go into the library measured.
    auto importadas = pedir("importar_rutas", {{"rutas", {carpeta_.ruta().string()}}}, false);
    ASSERT_EQ(importadas["ok"], true) << importadas.dump().substr(0, 500);
    ASSERT_EQ(importadas["valor"].size(), archivos_.size()) << importadas.dump().substr(0, 500);
    for (const auto& c : importadas["valor"]) EXPECT_NEAR(c["duracion"].get<double>(), 20.0, 0.1) << c.dump();
  }

  std::chrono::milliseconds espera_mayor() const {
    return esperas.empty() ? std::chrono::milliseconds(0) : *std::max_element(esperas.begin(), esperas.end());
  }

  const int limite_;
  CarpetaTemporal carpeta_;
  ServidorPrueba s;
  std::vector<std::filesystem::path> archivos_;
  std::string host_;
  std::unique_ptr<ConexionCruda> eventos_;
  std::deque<std::unique_ptr<ConexionCruda>> calladas;
  std::vector<std::chrono::milliseconds> esperas;
  std::string mas_lento;
  long mayor = 0;
  int marcas_ = 0;
};

}  // namespace

// The descriptors the rest of the program needs are counted, not guessed from the number the next
// one would take: connections that come and go leave low numbers free among taken ones, and a
// server that judged by them took the program's own. With the oldest of a flood leaving one by one
// and new ones taking their place, the program still holds back its reserve and the station's work
// goes on; a page's new connection gets in at once.
TEST(Servidor, ConexionesQueVanYVienenNoTomanLaReservaDelPrograma) {
  for (int limite : {256, 512}) {
    SCOPED_TRACE("límite " + std::to_string(limite));
    EstacionAcosada e(limite);
    e.inundar();
    for (int i = 0; i < 70; ++i) {
      e.calladas.pop_front();
      e.calladas.push_back(std::make_unique<ConexionCruda>(e.s.puerto));
      // Paced by the server: until it has moved (taken the new one or let the old go).
      const long antes = e.abiertos();
      esperar([&] { return e.abiertos() != antes; }, 200);
      e.mayor = std::max(e.mayor, e.abiertos());
    }
    e.esperar_quieto();
    EXPECT_LE(e.mayor, limite - 32) << "las conexiones tomaron los descriptores que el programa necesita";
    e.trabajar();
    std::printf("[cifras] límite %d: descriptores a lo más %ld, conexión nueva a lo más %lld ms (%s)\n", limite,
                e.mayor, static_cast<long long>(e.espera_mayor().count()), e.mas_lento.c_str());
    EXPECT_LT(e.espera_mayor(), std::chrono::seconds(5)) << "una conexión nueva esperó a que se venciera otra";
  }
}

// The connections' share of a server started at `limite` descriptors (a quarter kept for the rest of
// the program, at least 64).
constexpr size_t cupo_con_limite(size_t limite) { return limite - std::max<size_t>(64, limite / 4); }

// The share says when it acts: one line on standard error when the connections first meet it,
// however many are turned away, and one when they are clear of it again; a second flood is told again.
TEST(Servidor, ElTopeDeConexionesDiceCuandoActuaYCuandoSeDespeja) {
  constexpr int kLimite = 256;
  ServidorPrueba s({}, {"prlimit", "--nofile=" + std::to_string(kLimite) + ":" + std::to_string(kLimite)});
  const std::string llego = "[ORQUIL] Las conexiones llegaron a su tope de " +
                            std::to_string(cupo_con_limite(kLimite)) + ":",
                    despejado = "[ORQUIL] Las conexiones vuelven a caber bajo su tope";
  auto veces = [&](const std::string& texto) {
    const std::string e = s.error_estandar();
    int n = 0;
    for (size_t i = e.find(texto); i != std::string::npos; i = e.find(texto, i + 1)) ++n;
    return n;
  };
  for (int ronda = 1; ronda <= 2; ++ronda) {
    SCOPED_TRACE("inundación " + std::to_string(ronda));
    std::vector<std::unique_ptr<ConexionCruda>> calladas;
    for (int i = 0; i < 2 * kLimite; ++i) {
      calladas.push_back(std::make_unique<ConexionCruda>(s.puerto));
      ASSERT_TRUE(calladas.back()->conectada()) << i;
    }
    // A page's connection after the flood: answered once the server has taken every one before it.
    EXPECT_EQ(s.comando("obtener_clientes")["ok"], true);
    EXPECT_EQ(veces(llego), ronda) << s.error_estandar();
    EXPECT_EQ(veces(despejado), ronda - 1) << s.error_estandar();
    calladas.clear();
    EXPECT_TRUE(esperar([&] { return veces(despejado) == ronda; }, 60000)) << s.error_estandar();
    EXPECT_EQ(veces(llego), ronda) << s.error_estandar();
  }
}

// Clients that ask for the song list and stop reading each hold the database while their answer is
// under way: however many they are, and with a flood of silent connections besides, the database,
// the engine's files and a page's new connection are still there for the station.
TEST(Servidor, LectoresParadosYConexionesCalladasNoParanLaEmisora) {
  for (int limite : {256, 512}) {
    SCOPED_TRACE("límite " + std::to_string(limite));
    EstacionAcosada e(limite);
    prueba::llenar_biblioteca_y_reporte(e.s.carpeta / "datos", 25000, 0);
    std::vector<std::unique_ptr<ConexionCruda>> parados;
    const std::string cuerpo = "{}";
    for (int i = 0; i < 40; ++i) {
      parados.push_back(std::make_unique<ConexionCruda>(e.s.puerto, 4096));
      ASSERT_TRUE(parados.back()->enviar("POST /api/cmd/obtener_biblioteca HTTP/1.1\r\n" + e.host_ +
                                         "X-Orquil-Token: " + e.s.token +
                                         "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n" + cuerpo));
    }
    // Some of them under way (only so many read the database at once).
    std::vector<pollfd> esperan;
    for (auto& p : parados) esperan.push_back({p->fd(), POLLIN, 0});
    ASSERT_GT(poll(esperan.data(), esperan.size(), 30000), 0) << "ningún lector empezó";
    e.inundar();
    e.trabajar();
    // Still open in the database's eyes: a song list for the page itself.
    auto lista = e.pedir("obtener_categorias", json::object());
    EXPECT_EQ(lista["ok"], true) << lista.dump();
    std::printf(
        "[cifras] límite %d con %zu lectores parados: descriptores a lo más %ld, conexión nueva a lo más %lld ms "
        "(%s)\n",
        limite, parados.size(), e.mayor, static_cast<long long>(e.espera_mayor().count()), e.mas_lento.c_str());
    EXPECT_LT(e.espera_mayor(), std::chrono::seconds(5)) << "una conexión nueva esperó a que se venciera otra";
  }
}

// An error that quotes what came in quotes only its beginning, however long it was.
TEST(Servidor, UnErrorCitaSoloElPrincipioDeLoRecibido) {
  ServidorPrueba s;
  const std::string largo(10'000'000, 'a'), medio(largo.size() / 2, 'a');
  struct Caso {
    std::string comando, cuerpo;
  };
  const std::vector<Caso> casos = {
      {"guardar_config_app", R"({"clave":")" + largo},                           // a string never closed
      {"guardar_config_app", "{\"" + medio + "\":1,\"" + medio + "\":2}"},        // a key repeated
      {"obtener_eventos_streaming", R"({"cuenta":"x","limite":")" + largo + "\"}"},  // text for a number
      {std::string(8000, 'a'), "{}"},                                              // a name in the address
  };
  auto c = s.cliente();
  for (const auto& caso : casos) {
    auto r = c->Post(("/api/cmd/" + caso.comando).c_str(), {{"X-Orquil-Token", s.token}}, caso.cuerpo,
                     "application/json");
    ASSERT_TRUE(r);
    json j = json::parse(r->body);
    EXPECT_EQ(j["ok"], false);
    std::string error = j["error"];
    EXPECT_LT(error.size(), 500u) << error.substr(0, 500);
    EXPECT_NE(error.find("aaaa"), std::string::npos) << error;
  }
}

TEST(ComandoUnico, ImprimeLaRespuestaOElErrorConSuCodigo) {
  CarpetaTemporal datos;
  auto r = comando_unico(datos.ruta(), {"--comando", "guardar_config_app", R"({"clave":"log_auto","valor":"sí"})"});
  EXPECT_EQ(r.codigo, 0) << r.error;
  EXPECT_EQ(r.salida, "null\n");
  r = comando_unico(datos.ruta(), {"--comando", "obtener_config_app", R"({"clave":"log_auto"})"});
  EXPECT_EQ(r.codigo, 0);
  EXPECT_EQ(r.salida, "\"sí\"\n");
  r = comando_unico(datos.ruta(), {"--comando", "obtener_config_app"});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.salida, "");
  EXPECT_EQ(r.error,
            "invalid args `clave` for command `obtener_config_app`: command obtener_config_app missing required "
            "key clave\n");
  r = comando_unico(datos.ruta(), {"--comando", "obtener_Config_app", "{}"});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_EQ(r.error, "Command obtener_Config_app not found\n");
}

}  // namespace orquil::prueba

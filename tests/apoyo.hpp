#pragma once
// Shared test support: temporary data folders, an in-process context with every command, and the
// real program started in server mode.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <csignal>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include "audio/comando_motor.hpp"
#include "audio/estado_microfono.hpp"
#include "audio/medidor_silencio.hpp"
#include "binario_prueba.hpp"
#include "core/despacho.hpp"
#include "core/eventos.hpp"
#include "emisora_muda.hpp"
#include "hijo.hpp"
#include "shell/app.hpp"
#include "streaming/control_streaming.hpp"

namespace orquil::prueba {

// Polls `listo` until it holds or `ms` milliseconds have passed; answers whether it held.
template <class F>
bool esperar(F listo, int ms = 5000) {
  auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!listo()) {
    if (std::chrono::steady_clock::now() > limite) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Bytes this process has read from files and sockets so far (the kernel's count, holes of a sparse
// file included): what a bounded reader is judged by, whatever the machine's speed.
inline uint64_t bytes_leidos_por_el_proceso() {
  std::ifstream f("/proc/self/io");
  std::string clave;
  uint64_t valor = 0;
  while (f >> clave >> valor)
    if (clave == "rchar:") return valor;
  throw std::runtime_error("sin /proc/self/io");
}

// A file of `bytes` zeros that takes no disk (a hole).
inline void archivo_de_ceros(const std::filesystem::path& ruta, uintmax_t bytes) {
  std::ofstream(ruta).close();
  std::filesystem::resize_file(ruta, bytes);
}

// A TCP socket to 127.0.0.1:`puerto`, whose reads give up after `espera_s` seconds (a server that
// never answers fails the test instead of hanging it), with a receive buffer of `recepcion` bytes
// when given (set before connecting, so the window offered is that small). `conectado` says whether
// the connection was made; the socket is the caller's to close either way.
inline int conectar_a_loopback(int puerto, bool& conectado, int espera_s = 30, int recepcion = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (recepcion > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recepcion, sizeof recepcion);
  timeval t{espera_s, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  conectado = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  return fd;
}

// A cpp-httplib server on a free port of 127.0.0.1, serving from its own thread until destroyed.
class ServidorHttpPrueba {
 public:
  explicit ServidorHttpPrueba(const std::function<void(httplib::Server&)>& rutas) {
    // Requests to this machine never go through a proxy the environment may name.
    setenv("no_proxy", "127.0.0.1,localhost,[::1]", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost,[::1]", 1);
    s_.set_logger([this](const httplib::Request&, const httplib::Response&) { ++peticiones; });
    rutas(s_);
    puerto = s_.bind_to_any_port("127.0.0.1");
    if (puerto <= 0) throw std::runtime_error("no se pudo abrir el servidor de prueba");
    hilo_ = std::thread([this] { s_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost and the destructor would wait forever.
    while (!s_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServidorHttpPrueba() {
    s_.stop();
    hilo_.join();
  }
  std::string url(const std::string& ruta = "/") const {
    return "http://127.0.0.1:" + std::to_string(puerto) + ruta;
  }
  int puerto = 0;
  std::atomic<int> peticiones{0};

 private:
  httplib::Server s_;
  std::thread hilo_;
};

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    std::string plantilla = (std::filesystem::temp_directory_path() / "orquil-prueba-XXXXXX").string();
    if (!mkdtemp(plantilla.data())) throw std::runtime_error("mkdtemp");
    ruta_ = plantilla;
  }
  ~CarpetaTemporal() {
    std::error_code ec;
    std::filesystem::permissions(ruta_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(ruta_, ec);
  }
  const std::filesystem::path& ruta() const { return ruta_; }
  std::filesystem::path operator/(const std::string& s) const { return ruta_ / s; }

 private:
  std::filesystem::path ruta_;
};

// The program's context in this process, with every command registered and the shared states set
// up, on a fresh data folder. No engine thread runs unless asked for (play-out commands then answer
// "sending on a closed channel"), so a test's device layer sees only the outputs it opens itself.
class ContextoPrueba {
 public:
  explicit ContextoPrueba(bool con_motor = false) : eventos(std::make_shared<EmisorGrabador>()) {
    // An engine started here plays on the null device, never on a real card.
    setenv("ORQUIL_AUDIO", "nulo", 0);
    ctx = crear_contexto(carpeta.ruta() / "datos", eventos);
    preparar_aplicacion(*ctx, medidor, con_motor);
  }
  Resultado<json> llamar(const std::string& nombre, json args = json::object()) {
    return ejecutar_comando(*ctx, nombre, Carga(std::move(args)));
  }
  // The answer of a command that must succeed.
  json ok(const std::string& nombre, json args = json::object()) {
    auto r = llamar(nombre, std::move(args));
    EXPECT_TRUE(r.ok()) << nombre << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : json();
  }
  // The error text of a command that must fail.
  std::string error(const std::string& nombre, json args = json::object()) {
    auto r = llamar(nombre, std::move(args));
    EXPECT_FALSE(r.ok()) << nombre << " should have failed";
    return r.ok() ? std::string() : r.error();
  }

  CarpetaTemporal carpeta;
  std::shared_ptr<EmisorGrabador> eventos;
  std::shared_ptr<MedidorSilencio> medidor = std::make_shared<MedidorSilencio>();
  std::unique_ptr<Contexto> ctx;
};

// How a server the test did not stop ended, when that is a fault of its own: a signal (a crash,
// a broken thread rule's abort) or an exit code other than 0 (a sanitizer's report, a fatal error;
// the server's own stop ends with 0). Nothing when it ended as a stop ends.
inline std::optional<std::string> fin_de_servidor_en_falta(int estado) {
  if (WIFSIGNALED(estado)) {
    const int s = WTERMSIG(estado);
    return "terminó por la señal " + std::to_string(s) + " (" + strsignal(s) + ")";
  }
  if (WIFEXITED(estado) && WEXITSTATUS(estado) != 0)
    return "terminó con el código " + std::to_string(WEXITSTATUS(estado)) +
           " (el de un sanitizador, o un error fatal)";
  return std::nullopt;
}

// The real executable in server mode on a free port with its own data folder; `delante` is a
// command that starts it (as "prlimit --nofile=..." does), the program's path and arguments last.
// What the server writes on standard error goes on to the test's and is kept (`error_estandar`).
// A server the test has not stopped (with `terminar` or `senal`) is stopped at the end as a
// service manager stops it; the test fails when the server ended by a signal or an exit code of
// its own before that, or so ends its stop: a crash, an abort or a sanitizer's report in any test
// that starts a server is that test's failure, not a report nobody reads.
class ServidorPrueba {
 public:
  // `detras`: arguments after "--servidor". The server keeps its access token sealed with a key of
  // its own config folder, made here, so the operator's real key is never read or created.
  explicit ServidorPrueba(std::vector<std::pair<std::string, std::string>> entorno = {},
                          std::vector<std::string> delante = {}, std::vector<std::string> detras = {}) {
    delante.push_back(ORQUIL_BINARIO);
    delante.push_back("--servidor");
    delante.insert(delante.end(), detras.begin(), detras.end());
    entorno.insert(entorno.begin(), {{"ORQUIL_DATOS", (carpeta.ruta() / "datos").string()},
                                     {"ORQUIL_AUDIO", "nulo"},
                                     {"XDG_CONFIG_HOME", (carpeta.ruta() / "config").string()}});
    const Lanzamiento programa(std::move(delante), entorno);
    int tubo[2], error[2];
    if (pipe2(fin_lector_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe2(tubo, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) programa.ejecutar(tubo[1], error[1]);
    close(tubo[1]);
    close(error[1]);
    lector_error_ = std::thread([this, fd = error[0]] { copiar_error(fd); });
    salida_ = fdopen(tubo[0], "r");
    char linea[512] = {0};
    url = fgets(linea, sizeof linea, salida_) ? linea : "";
    while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
    // http://127.0.0.1:PORT/?t=TOKEN
    const auto p = url.find("://127.0.0.1:"), t = url.find("?t=");
    if (p == std::string::npos || t == std::string::npos) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      cerrar_lector();
      if (salida_) fclose(salida_);
      throw std::runtime_error("el servidor no arrancó: " + error_estandar());
    }
    puerto = std::atoi(url.c_str() + p + 13);
    token = url.substr(t + 3);
  }
  ServidorPrueba(const ServidorPrueba&) = delete;
  ServidorPrueba& operator=(const ServidorPrueba&) = delete;
  ~ServidorPrueba() {
    if (pid_ > 0) {
      int estado = 0;
      if (!detenido_ && waitpid(pid_, &estado, WNOHANG) == pid_) {
        pid_ = -1;
        if (auto falta = fin_de_servidor_en_falta(estado))
          ADD_FAILURE() << "El servidor " << *falta << " antes de que la prueba lo detuviera";
      } else {
        if (!detenido_) kill(pid_, SIGTERM);
        // The program's own stop takes at most its 10 s; a sanitizer's build is slower.
        if (auto fin = esperar_fin(kEsperaDeParada)) {
          if (!detenido_)
            if (auto falta = fin_de_servidor_en_falta(*fin)) ADD_FAILURE() << "El servidor " << *falta << " al detenerse";
        } else {
          kill(pid_, SIGKILL);
          waitpid(pid_, nullptr, 0);
        }
      }
    }
    cerrar_lector();
    if (salida_) fclose(salida_);
  }

  std::unique_ptr<httplib::Client> cliente() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", puerto);
    c->set_read_timeout(60, 0);
    c->set_connection_timeout(5, 0);
    return c;
  }
  // POST /api/cmd/<nombre> with the token header; answers the parsed reply body.
  json comando(const std::string& nombre, const json& args = json::object()) const {
    auto c = cliente();
    auto r = c->Post(("/api/cmd/" + nombre).c_str(), {{"X-Orquil-Token", token}}, args.dump(), "application/json");
    if (!r) throw std::runtime_error("sin respuesta del servidor");
    return json::parse(r->body);
  }
  pid_t pid() const { return pid_; }
  // Sends `senal`, as the test's own stop: how the server ends after it is the test's to judge.
  void senal(int senal) {
    detenido_ = true;
    if (pid_ > 0) kill(pid_, senal);
  }
  // Sends `senal` and waits up to `ms` for the program to end: its wait status, or nothing while
  // it still runs.
  std::optional<int> terminar(int senal, int ms = 30000) {
    if (pid_ <= 0) return std::nullopt;
    this->senal(senal);
    return esperar_fin(ms);
  }
  std::optional<int> esperar_fin(int ms) {
    int estado = 0;
    if (!esperar([&] { return waitpid(pid_, &estado, WNOHANG) == pid_; }, ms)) return std::nullopt;
    pid_ = -1;
    return estado;
  }
  // What the server has written on standard error so far.
  std::string error_estandar() const {
    std::lock_guard lk(m_error_);
    return error_;
  }

  CarpetaTemporal carpeta;
  std::string url, token;
  int puerto = 0;

 private:
  static constexpr int kEsperaDeParada = 30000;

  // Copies the server's standard error to the test's and keeps it, until the server and whatever
  // it started have closed it, or the fixture stops waiting (a process the server left behind may
  // hold it open): what is already there is still taken.
  void copiar_error(int fd) {
    char b[4096];
    bool ultimo = false;
    for (;;) {
      if (!ultimo) {
        pollfd p[2] = {{fd, POLLIN, 0}, {fin_lector_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          break;
        }
        if (p[1].revents != 0) {
          ultimo = true;
          fcntl(fd, F_SETFL, O_NONBLOCK);
        }
      }
      const ssize_t n = read(fd, b, sizeof b);
      if (n > 0) {
        [[maybe_unused]] auto escrito = ::write(2, b, size_t(n));
        std::lock_guard lk(m_error_);
        error_.append(b, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    close(fd);
  }
  void cerrar_lector() {
    if (!lector_error_.joinable()) return;
    [[maybe_unused]] auto escrito = ::write(fin_lector_[1], "x", 1);
    lector_error_.join();
    close(fin_lector_[0]);
    close(fin_lector_[1]);
  }

  pid_t pid_ = -1;
  bool detenido_ = false;
  FILE* salida_ = nullptr;
  int fin_lector_[2] = {-1, -1};
  mutable std::mutex m_error_;
  std::string error_;
  std::thread lector_error_;
};

// What `orquil --comando` printed and how it ended: its exit code, or -1 when a signal ended it
// (`senal` then names the signal) or it outlived its deadline (`vencido`, and it was killed).
struct SalidaComando {
  int codigo = -1;
  int senal = 0;
  bool vencido = false;
  std::string salida, error;
};

// `orquil --comando nombre 'args'` started in its own process on the given data folder, so several
// can run at once; terminar() waits for it.
class ProcesoComando {
 public:
  // With `entrada`, the process reads that text on its standard input.
  ProcesoComando(const std::filesystem::path& datos, const std::string& nombre, const std::string& args_texto,
                 const std::vector<std::pair<std::string, std::string>>& entorno = {},
                 const std::optional<std::string>& entrada = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> variables{{"ORQUIL_DATOS", datos.string()},
                                                               {"ORQUIL_AUDIO", "nulo"}};
    variables.insert(variables.end(), entorno.begin(), entorno.end());
    const Lanzamiento programa({ORQUIL_BINARIO, "--comando", nombre, args_texto}, variables);
    int out[2], err[2], in[2] = {-1, -1};
    if (pipe(out) != 0 || pipe(err) != 0 || (entrada && pipe(in) != 0)) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(out[0]);
      close(err[0]);
      if (entrada) {
        dup2(in[0], 0);
        close(in[1]);
      }
      programa.ejecutar(out[1], err[1]);
    }
    close(out[1]);
    close(err[1]);
    if (entrada) {
      close(in[0]);
      std::signal(SIGPIPE, SIG_IGN);  // a process that stops reading ends the write, not this test
      escritor_ = std::thread([fd = in[1], texto = *entrada] {
        for (size_t hecho = 0; hecho < texto.size();) {
          const ssize_t n = write(fd, texto.data() + hecho, texto.size() - hecho);
          if (n <= 0) break;
          hecho += size_t(n);
        }
        close(fd);
      });
    }
    lectores_[0] = std::thread([this, fd = out[0]] { r_.salida = leer(fd); });
    lectores_[1] = std::thread([this, fd = err[0]] { r_.error = leer(fd); });
  }
  ProcesoComando(const ProcesoComando&) = delete;
  ~ProcesoComando() {
    if (pid_ > 0) terminar(0);
  }

  // Waits up to `ms` milliseconds; a process still running then is killed.
  SalidaComando terminar(int ms = 120000) {
    int estado = 0;
    if (!esperar([&] { return waitpid(pid_, &estado, WNOHANG) == pid_; }, ms)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &estado, 0);
      r_.vencido = true;
    }
    pid_ = -1;
    if (escritor_.joinable()) escritor_.join();
    for (auto& l : lectores_) l.join();
    r_.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    r_.senal = WIFSIGNALED(estado) ? WTERMSIG(estado) : 0;
    while (!r_.salida.empty() && r_.salida.back() == '\n') r_.salida.pop_back();
    while (!r_.error.empty() && r_.error.back() == '\n') r_.error.pop_back();
    return r_;
  }

 private:
  static std::string leer(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, size_t(n));
    close(fd);
    return s;
  }
  pid_t pid_ = -1;
  SalidaComando r_;
  std::thread lectores_[2];
  std::thread escritor_;
};

// `orquil --comando nombre 'args'` in its own process on the given data folder, waited for.
inline SalidaComando correr_comando(const std::filesystem::path& datos, const std::string& nombre,
                                    const json& args = json::object(),
                                    const std::vector<std::pair<std::string, std::string>>& entorno = {}) {
  return ProcesoComando(datos, nombre, args.dump(), entorno).terminar();
}

}  // namespace orquil::prueba

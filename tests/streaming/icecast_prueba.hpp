#pragma once
// A real icecast2 on 127.0.0.1 for one suite: its own configuration, ports and log folder in a
// temporary folder; Icecast sources on `puerto`, Shoutcast v1 sources on `puerto` + 1 (mount /sc).
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "apoyo.hpp"

namespace orquil::prueba {

inline constexpr const char* kClaveFuenteIcecast = "fuente-secreta-42";
inline constexpr const char* kClaveAdminIcecast = "admin-secreta-42";

class IcecastPrueba {
 public:
  IcecastPrueba() {
    // icecast2 drops to nobody: the folder must be reachable and the log folder writable by it.
    ::chmod(carpeta.ruta().c_str(), 0755);
    std::filesystem::create_directories(carpeta / "log");
    ::chmod((carpeta / "log").c_str(), 0777);
    arrancar();
  }
  ~IcecastPrueba() { parar(); }

  static bool libre(int p) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(p));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  // Two neighbouring free ports, the listener port and the Shoutcast source port above it, taken
  // below the kernel's ephemeral range: a port from that range may be handed to some other
  // program's outgoing connection between our check and icecast2's bind, most of all across a
  // restart.
  void elegir_puertos() {
    std::random_device azar;
    puerto = 0;
    for (int i = 0; i < 200 && puerto == 0; ++i) {
      int p = 20000 + static_cast<int>(azar() % 12000);
      if (libre(p) && libre(p + 1)) puerto = p;
    }
  }
  // Told apart from another suite's icecast2 that took the same ports first: its status names this
  // folder as its location.
  std::string lugar() const { return carpeta.ruta().filename().string(); }
  void escribir_configuracion() {
    std::ofstream f(carpeta / "icecast.xml");
    f << "<icecast><location>" << lugar() << "</location><admin>a@b</admin>"
      << "<limits><clients>20</clients><sources>6</sources><source-timeout>10</source-timeout>"
      << "<burst-on-connect>0</burst-on-connect></limits>"
      << "<authentication><source-password>" << kClaveFuenteIcecast << "</source-password>"
      << "<admin-user>admin</admin-user><admin-password>" << kClaveAdminIcecast << "</admin-password></authentication>"
      << "<hostname>127.0.0.1</hostname>"
      << "<listen-socket><port>" << puerto << "</port><bind-address>127.0.0.1</bind-address>"
      << "<shoutcast-mount>/sc</shoutcast-mount></listen-socket>"
      << "<fileserve>1</fileserve>"
      << "<paths><basedir>/usr/share/icecast2</basedir><logdir>" << (carpeta / "log").string() << "</logdir>"
      << "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
      << "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>"
      << "<security><chroot>0</chroot><changeowner><user>nobody</user><group>nogroup</group></changeowner></security>"
      << "</icecast>";
    f.close();
  }
  // A restart may find the old sockets still closing: icecast2 then exits at once, and is started again.
  void arrancar() {
    for (int intento = 0; intento < 10; ++intento) {
      if (puerto == 0) {
        elegir_puertos();
        escribir_configuracion();
      }
      const Lanzamiento icecast({"icecast2", "-c", (carpeta / "icecast.xml").string()});
      const int nulo = abrir_para_hijo("/dev/null");
      pid_ = fork();
      if (pid_ == 0) icecast.ejecutar(nulo, nulo);
      if (nulo >= 0) close(nulo);
      bool murio = false, ajeno = false;
      listo = esperar(
          [&] {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
              murio = true;
              return true;
            }
            httplib::Client c("127.0.0.1", puerto);
            c.set_connection_timeout(0, 200000);
            auto r = c.Get("/status-json.xsl");
            if (!r || r->status != 200) return false;
            // Just after its start icecast2 may answer a status without its location yet: ask again.
            auto e = json::parse(r->body, nullptr, false);
            if (e.is_discarded() || !e["icestats"].is_object() || !e["icestats"]["location"].is_string()) return false;
            ajeno = e["icestats"]["location"] != lugar();
            return true;
          },
          15000) &&
              !murio && !ajeno;
      if (listo) return;
      if (murio) pid_ = -1;
      parar();
      if (ajeno) {
        // Another suite's server answers on these ports: take others.
        puerto = 0;
        continue;
      }
      // The old sockets close meanwhile: start again once both ports can be bound.
      esperar([&] { return libre(puerto) && libre(puerto + 1); }, 10000);
    }
  }
  void parar() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  // The status document, or null.
  json estado() const {
    httplib::Client c("127.0.0.1", puerto);
    c.set_connection_timeout(1, 0);
    c.set_read_timeout(3, 0);
    auto r = c.Get("/status-json.xsl");
    if (!r || r->status != 200) return nullptr;
    auto j = json::parse(r->body, nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
  }
  // The source of a mount in the status document, or null.
  json fuente(const std::string& montaje) const {
    json e = estado();
    if (!e.is_object() || !e["icestats"].contains("source")) return nullptr;
    json f = e["icestats"]["source"];
    if (f.is_object()) f = json::array({f});
    for (auto& s : f)
      if (s.value("listenurl", "").ends_with(montaje)) return s;
    return nullptr;
  }

  CarpetaTemporal carpeta;
  int puerto = 0;
  bool listo = false;

 private:
  pid_t pid_ = -1;
};

}  // namespace orquil::prueba

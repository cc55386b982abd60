#pragma once
// Loopback listeners for tests and benchmarks alike (no test framework here): a port the kernel
// picks, and a station that takes connections and never answers.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// A TCP socket listening on 127.0.0.1 at a port the kernel picks; `puerto` learns it.
inline int escuchar_en_loopback(int cola, int& puerto) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, cola);
  socklen_t largo = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &largo);
  puerto = ntohs(a.sin_port);
  return fd;
}

// A station that takes connections and never sends a byte.
class EmisoraMuda {
 public:
  EmisoraMuda() : fd_(escuchar_en_loopback(16, puerto_)), hilo_([this] { aceptar(); }) {}
  ~EmisoraMuda() { cerrar(); }
  std::string enlace() const { return "http://127.0.0.1:" + std::to_string(puerto_) + "/directo"; }
  int aceptadas() const { return aceptadas_.load(); }
  // Closes every connection and the port: whoever waits on them learns it now.
  void cerrar() {
    if (fin_.exchange(true)) return;
    hilo_.join();
    for (int c : conexiones_) close(c);
    close(fd_);
  }

 private:
  void aceptar() {
    while (!fin_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      conexiones_.push_back(c);
      ++aceptadas_;
    }
  }
  int puerto_ = 0;
  int fd_;
  std::atomic<bool> fin_{false};
  std::atomic<int> aceptadas_{0};
  std::vector<int> conexiones_;  // the accepting thread's until it ends
  std::thread hilo_;
};

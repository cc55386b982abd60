#pragma once
// A streaming server's source port as a raw TCP listener on 127.0.0.1: it keeps every byte a
// source sends, answers the login with the bytes a test chooses (or nothing at all), and can drop
// the connection on request.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "apoyo.hpp"

namespace orquil::prueba {

class FuenteFalsa {
 public:
  // `fin_login` is what ends the login as the server reads it ("\r\n\r\n" for Icecast, "\r\n" for
  // a Shoutcast password line); `respuesta` empty means the server never answers.
  FuenteFalsa(std::string fin_login, std::string respuesta)
      : fin_login_(std::move(fin_login)), respuesta_(std::move(respuesta)) {
    fd_ = escuchar_en_loopback(4, puerto);
    hilo_ = std::thread([this] { atender(); });
  }
  ~FuenteFalsa() {
    parar_ = true;
    hilo_.join();
    ::close(fd_);
  }
  std::string recibido() {
    std::lock_guard lk(m_);
    return recibido_;
  }
  int conexiones() const { return conexiones_.load(); }
  void cortar() { cortar_ = true; }

  int puerto = 0;

 private:
  bool esperar_legible(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!parar_) {
      int r = ::poll(&p, 1, 20);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }
  void atender() {
    while (!parar_) {
      if (!esperar_legible(fd_)) return;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++conexiones_;
      bool respondido = false;
      char b[4096];
      while (!parar_ && !cortar_ && esperar_legible(c)) {
        ssize_t n = ::recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        std::string hasta_ahora;
        {
          std::lock_guard lk(m_);
          recibido_.append(b, static_cast<size_t>(n));
          hasta_ahora = recibido_;
        }
        if (!respondido && hasta_ahora.find(fin_login_) != std::string::npos) {
          respondido = true;
          if (respuesta_.empty()) continue;
          ::send(c, respuesta_.data(), respuesta_.size(), MSG_NOSIGNAL);
          if (respuesta_ == "\x04") break;  // stands for "closes without a word"
        }
      }
      ::close(c);
      cortar_ = false;
    }
  }

  std::string fin_login_, respuesta_;
  int fd_ = -1;
  std::atomic<bool> parar_{false}, cortar_{false};
  std::atomic<int> conexiones_{0};
  std::mutex m_;
  std::string recibido_;
  std::thread hilo_;
};

}  // namespace orquil::prueba

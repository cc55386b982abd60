#pragma once
// The small socket layer of the source connections: name lookup, connect with a time-out, whole
// writes that never raise SIGPIPE, and single reads. Errors are the system's own texts.
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/resultado.hpp"

namespace orquil {

class SocketTcp {
 public:
  SocketTcp() = default;
  explicit SocketTcp(int fd) : fd_(fd) {}
  SocketTcp(SocketTcp&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  SocketTcp& operator=(SocketTcp&& o) noexcept;
  SocketTcp(const SocketTcp&) = delete;
  ~SocketTcp() { cerrar(); }

  int fd() const { return fd_; }
  bool abierto() const { return fd_ >= 0; }
  void cerrar();
  void apagar();  // shutdown in both directions; the descriptor stays open

  // Whole text, retrying partial writes; the error is strerror alone.
  Resultado<void> enviar_todo(std::string_view datos);
  // One receive call of at most `maximo` bytes; "" when the peer closed.
  Resultado<std::string> recibir(size_t maximo);

  void tiempo_recepcion(std::chrono::milliseconds t);  // 0 = wait without limit
  void tiempo_envio(std::chrono::milliseconds t);
  void sin_retardo();

 private:
  int fd_ = -1;
};

struct DireccionTcp {
  sockaddr_storage a{};
  socklen_t largo = 0;
};

// The first address of "host:puerto". The error is the lookup's text; nothing found gives no value.
struct BusquedaTcp {
  bool encontrada = false;
  DireccionTcp direccion;
  std::string error;  // set when the lookup itself failed
};
BusquedaTcp buscar_direccion(const std::string& host, uint16_t puerto);

// Non-blocking connect bounded by `espera`; the socket comes back blocking.
Resultado<SocketTcp> conectar_tcp(const DireccionTcp& d, std::chrono::milliseconds espera);

}  // namespace orquil

#pragma once
// The inside of ServidorHttp shared by its loop (servidor_http.cpp) and the writers of answers
// (conexion_http.cpp): one connection's state, what the server holds for all of them, and the
// socket writes any thread may make with a connection's lock held.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/reglas_hilos.hpp"
#include "shell/servidor_http.hpp"

namespace orquil::http_detalle {

using Reloj = std::chrono::steady_clock;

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

// Everything but `id` is read and written with `m` held, by whichever thread its phase names.
struct Conexion {
  // Made whole by the server's thread before any other can see it.
  Conexion(uint64_t id_, int fd_, Reloj::time_point desde_, Reloj::time_point plazo_)
      : id(id_), fd(fd_), plazo(plazo_), desde(desde_) {}
  const uint64_t id;
  Cerrojo m{OrdenCerrojo::Conexion};
  int fd ORQUIL_GUARDADO_POR(m);
  Fase fase ORQUIL_GUARDADO_POR(m) = Fase::Leyendo;
  Reloj::time_point plazo ORQUIL_GUARDADO_POR(m), desde ORQUIL_GUARDADO_POR(m);
  // Reading.
  std::string entrada ORQUIL_GUARDADO_POR(m);
  // Bytes of a request have arrived (not only a quiet kept-alive); a new connection owes its first
  // request from the start.
  bool hay_peticion ORQUIL_GUARDADO_POR(m) = true;
  // Nothing has come on it yet: its time is the first byte's, and a request's own time starts with
  // that byte.
  bool sin_bytes ORQUIL_GUARDADO_POR(m) = true;
  bool fin_entrada ORQUIL_GUARDADO_POR(m) = false;  // the client has closed its side
  bool cabecera_lista ORQUIL_GUARDADO_POR(m) = false;
  LecturaCabecera cabecera ORQUIL_GUARDADO_POR(m);
  PeticionRecibida peticion ORQUIL_GUARDADO_POR(m);
  // Writing.
  std::string salida ORQUIL_GUARDADO_POR(m);
  size_t enviado ORQUIL_GUARDADO_POR(m) = 0;
  std::shared_ptr<const std::string> cuerpo ORQUIL_GUARDADO_POR(m);
  size_t cuerpo_enviado ORQUIL_GUARDADO_POR(m) = 0;
  bool mantener ORQUIL_GUARDADO_POR(m) = true;
  bool roto ORQUIL_GUARDADO_POR(m) = false;
  // The last time the answer moved on: a send the socket took, or bytes the client was found to
  // have taken from the socket since the one before (see tomo_desde_la_ultima_vez).
  Reloj::time_point ultimo_envio ORQUIL_GUARDADO_POR(m);
  size_t en_el_socket ORQUIL_GUARDADO_POR(m) = 0;  // bytes the socket held for the client when last looked at
  // An answer in pieces: its writer waits for each piece to leave before the next.
  std::condition_variable_any pieza_enviada;
  bool ultima_pieza ORQUIL_GUARDADO_POR(m) = false;
  // Stream.
  std::deque<std::string> piezas ORQUIL_GUARDADO_POR(m);
  size_t bytes_piezas ORQUIL_GUARDADO_POR(m) = 0;
  bool avisada ORQUIL_GUARDADO_POR(m) = false;
  std::string latido ORQUIL_GUARDADO_POR(m);
  std::chrono::milliseconds cada_latido ORQUIL_GUARDADO_POR(m){0};
  std::function<void()> al_cerrar ORQUIL_GUARDADO_POR(m);

  ~Conexion();
};

struct Nucleo {
  Nucleo();
  ~Nucleo();

  ServidorHttp::Filtro filtro;
  ServidorHttp::ManejadorPeticion manejador;
  ServidorHttp::Plazos plazos;
  int epoll = -1, escucha = -1;
  // Made with the core, before any thread can see it: a stop signal may wake the loop from
  // another thread at any time, even before the port is open.
  const int despertador;
  // The loop's guard (see TurnoBucle), made here so that a server that could not make it never
  // starts: without it a spare thread would spin on a descriptor that never waits.
  const int guardia;
  const int error_descriptores;
  std::atomic<bool> parando{false};
  // When the answers still in progress are cut, as set by detener() before `parando`.
  std::atomic<Reloj::rep> parar_hasta{Reloj::time_point::max().time_since_epoch().count()};
  // Connections handed back to the server's thread.
  Cerrojo m{OrdenCerrojo::NucleoServidor};
  std::vector<std::shared_ptr<Conexion>> devueltas ORQUIL_GUARDADO_POR(m);
  bool despierto ORQUIL_GUARDADO_POR(m) = false;

  void despertar();
  // From any thread: the server's thread moves `c` on next.
  void devolver(std::shared_ptr<Conexion> c);
  // Only with the connection's lock held, so the descriptor cannot be closed meanwhile.
  void armar(Conexion& c, uint32_t eventos) ORQUIL_REQUIERE(c.m);
};

enum class Envio { Completo, Pendiente, Roto };

// Whether bytes of the answer wait for room in the socket.
bool pendiente(const Conexion& c) ORQUIL_REQUIERE(c.m);
// Whether the client has taken bytes from the socket since the last look (the send that found it full,
// or the last call): a client that reads slowly frees too little for the server to write again, for
// as long as the socket holds megabytes, yet it reads. Notes what it found; with the lock held.
bool tomo_desde_la_ultima_vez(Conexion& c) ORQUIL_REQUIERE(c.m);
// Sends what is pending without blocking; with the connection's lock held.
Envio escribir(Conexion& c) ORQUIL_REQUIERE(c.m);
// After a whole answer went out, with the lock held (any thread): the connection waits for the
// next request, or is half closed.
void tras_respuesta(Nucleo& n, const std::shared_ptr<Conexion>& c) ORQUIL_REQUIERE(c->m);
// Starts writing an answer whose bytes are in place, with the lock held (any thread).
void enviar_respuesta(Nucleo& n, const std::shared_ptr<Conexion>& c) ORQUIL_REQUIERE(c->m);
void poner_respuesta(Conexion& c, int codigo, std::string_view tipo, std::string_view extra, const std::string* cuerpo,
                     std::shared_ptr<const std::string> compartido) ORQUIL_REQUIERE(c.m);
// The JSON error body of a request refused with `motivo`.
std::string texto_error(std::string_view motivo);

}  // namespace orquil::http_detalle

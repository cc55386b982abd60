#pragma once
// The server mode's HTTP/1.1 server. One thread waits on every connection at once and reads each
// request whole (head and body) before anything runs, so a client that stalls or sends nothing
// holds no thread and no other client waits behind it: a request must arrive complete within a
// short time from its first byte (a new connection, from its opening), a kept-alive connection may
// stay quiet much longer. The connections never take the descriptors the rest of the program
// needs: they have a share of the process's limit, counted, and when they reach it (or their
// ceiling) the one that has waited longest for its request gives way to the newcomer, never one
// just accepted; when none can, or descriptors run out, new connections wait in the queue until
// one frees. An answer may come from any thread: it is written there at once when the socket
// takes it, and the rest by the server's thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/reglas_hilos.hpp"
#include "core/resultado.hpp"
#include "shell/mensaje_http.hpp"

namespace orquil {

namespace http_detalle {
struct Nucleo;
struct Conexion;
}  // namespace http_detalle

// A stream of pieces after a chunked head (the page's event stream). Usable from any thread.
class FlujoHttp {
 public:
  FlujoHttp(std::weak_ptr<http_detalle::Conexion> c, std::shared_ptr<http_detalle::Nucleo> n)
      : c_(std::move(c)), n_(std::move(n)) {}
  // Queues one piece; false once the stream is closed. A reader so far behind that its unsent
  // pieces pass a few megabytes is dropped.
  bool enviar(std::string pieza);

 private:
  std::weak_ptr<http_detalle::Conexion> c_;
  std::shared_ptr<http_detalle::Nucleo> n_;
};

// An answer sent in pieces as its writer makes them (a chunked body), from the one thread that
// writes it: a long answer is never held whole. Each piece waits for the one before it to leave,
// so a reader that does not read holds the writer, never the server's thread, and is dropped
// after the write time; a reader that leaves makes enviar answer false.
class PiezasHttp {
 public:
  PiezasHttp(std::shared_ptr<http_detalle::Conexion> c, std::shared_ptr<http_detalle::Nucleo> n, std::string tipo)
      : c_(std::move(c)), n_(std::move(n)), tipo_(std::move(tipo)), libre_(std::make_shared<std::string>()) {}
  // Sends `pieza` (the first with the head) and gives back an emptied buffer in its place; false
  // when the client is gone.
  bool enviar(std::string& pieza);
  // The last piece and the end of the answer.
  void terminar(std::string& resto);
  // Whether anything has gone out: until then the request can still be answered otherwise.
  bool empezada() const;
  // Ends the answer short: the client sees the connection close before its end.
  void cortar();

 private:
  std::shared_ptr<http_detalle::Conexion> c_;
  std::shared_ptr<http_detalle::Nucleo> n_;
  std::string tipo_;
  // The piece being sent; its buffer is handed back to the writer once the piece has left.
  std::shared_ptr<std::string> libre_;
};

// The descriptors the rest of the program keeps for itself however many clients connect, out of
// the process's limit as it is now: its database connections, the files it plays and measures, its
// decoders and streams, and the libraries it loads on first use, some of which abort the whole
// process when they cannot open a file while they start (a crypto library reading whether the
// system is in FIPS mode). The connections have the rest.
size_t descriptores_del_programa();
size_t cupo_de_conexiones();

// The way to answer one request, once, from any thread. Copies share the one answer.
class Contestacion {
 public:
  Contestacion(std::shared_ptr<http_detalle::Conexion> c, std::shared_ptr<http_detalle::Nucleo> n)
      : c_(std::move(c)), n_(std::move(n)) {}
  // `extra`: whole header lines ("Name: value\r\n").
  void responder(int codigo, std::string_view tipo, std::string cuerpo, std::string_view extra = {});
  void responder(int codigo, std::string_view tipo, std::shared_ptr<const std::string> cuerpo,
                 std::string_view extra = {});
  // Answers with a chunked stream kept open until the client leaves or the server stops; then
  // `al_cerrar` runs on the server's thread. `latido` goes out after `cada` without a piece.
  std::shared_ptr<FlujoHttp> abrir_flujo(std::string_view tipo, std::string_view extra, std::string latido,
                                         std::chrono::milliseconds cada, std::function<void()> al_cerrar);
  // Answers 200 in pieces; nothing is sent before the first piece.
  PiezasHttp en_piezas(std::string_view tipo) const { return PiezasHttp(c_, n_, std::string(tipo)); }

 private:
  std::shared_ptr<http_detalle::Conexion> c_;
  std::shared_ptr<http_detalle::Nucleo> n_;
};

// A request refused from its head alone, before its body is read; the connection then closes.
struct RechazoHttp {
  int codigo;
  std::string tipo, cuerpo;
};

class ServidorHttp {
 public:
  struct Plazos {
    std::chrono::milliseconds peticion{10'000};   // a request's head and body, from its first byte
    std::chrono::milliseconds primer_byte{30'000};  // a new connection's first byte, from its accept: a
                                                    // client may connect before its request is ready
    std::chrono::milliseconds ocioso{60'000};     // a kept-alive connection between requests
    std::chrono::milliseconds escritura{30'000};  // an answer of which the client takes nothing, however
                                                  // little (at most 2 s once the server stops)
    std::chrono::milliseconds parada{10'000};     // answers in progress when the server stops; what is
                                                  // left at its end is closed
    size_t maximo_conexiones = 512;
  };
  // Runs on the server's thread once a head has arrived, with the body's announced length; a
  // refusal answers without reading the body, and only a request let through has its body read.
  using Filtro = std::function<std::optional<RechazoHttp>(const PeticionRecibida&, size_t largo_cuerpo)>;
  // Runs on the server's thread with the whole request; answers through the Contestacion, now or
  // later from any thread.
  using ManejadorPeticion = std::function<void(PeticionRecibida, Contestacion)>;

  ServidorHttp(Filtro filtro, ManejadorPeticion manejador, Plazos plazos);
  ServidorHttp(Filtro filtro, ManejadorPeticion manejador)
      : ServidorHttp(std::move(filtro), std::move(manejador), Plazos{}) {}
  ~ServidorHttp();
  ServidorHttp(const ServidorHttp&) = delete;

  // Listens on 127.0.0.1:`puerto` (0: a free port); answers the port.
  Resultado<int> abrir(uint16_t puerto);
  // Serves until detener(); then waits (up to the stop's time) for the answers in progress.
  void correr();
  // From any thread, even before correr(): stops taking connections and closes the idle ones. The
  // answers in progress have until `hasta` (and no longer than the stop's time).
  void detener(std::chrono::steady_clock::time_point hasta = std::chrono::steady_clock::time_point::max());

 private:
  std::shared_ptr<http_detalle::Nucleo> n_;
};

}  // namespace orquil

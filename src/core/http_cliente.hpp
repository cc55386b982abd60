#pragma once
// The program's one HTTP client, over libcurl. Every outgoing request goes through it, so the
// rules for talking to the outside live in one place: only http and https (also on redirects),
// TLS certificates and host names verified, the proxy taken from the environment (http_proxy,
// https_proxy, no_proxy), no signals (safe on any thread), and every reply capped in size.
//
// A ClienteHttp is cheap; make one per task and use it from one thread at a time (it keeps its
// connection open between requests to the same host). Headers and bodies are never logged.
//
//   OpcionesHttp o;
//   o.total = std::chrono::seconds(15);
//   auto c = ClienteHttp::crear(o);
//   if (!c) return fallo(c.error());
//   PeticionHttp p;
//   p.url = "https://…/version.php?producto=orquil";
//   auto r = c->enviar(p);
//   if (!r) ...            // transport failure: r.error() is a Spanish text, c->ultimo_fallo() its kind
//   else if (r->estado == 200) ... r->cuerpo ...
//
// For endless or long replies (a relay stream, server-sent events, a streaming AI answer) use
// enviar_en_flujo: the body arrives piece by piece and the caller stops it by returning false
// from a callback or through a stop token.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/resultado.hpp"

namespace orquil {

using CabecerasHttp = std::vector<std::pair<std::string, std::string>>;

struct OpcionesHttp {
  // Time to set up the connection (name lookup, TCP, TLS).
  std::chrono::milliseconds conexion{10000};
  // Whole request, from connecting until the last body byte; 0 = no limit (streams).
  std::chrono::milliseconds total{0};
  // Longest silence between two received pieces; 0 = no limit. Checked about once a second.
  std::chrono::milliseconds lectura{0};
  bool seguir_redirecciones = true;
  long max_redirecciones = 10;
  // Body bytes accepted before the transfer is abandoned; 0 = no cap (only for streaming).
  size_t max_bytes = 8u << 20;
  // Refuse plain http, also when a redirect points to it.
  bool solo_https = false;
  // Tests only: the CA file to trust instead of the system's (certificates are always verified).
  std::string archivo_ca;
};

struct PeticionHttp {
  std::string metodo = "GET";  // "GET", "POST", or another verb
  std::string url;
  CabecerasHttp cabeceras;      // "Nombre", "valor"
  std::string cuerpo;           // sent when not empty, or always for POST
};

struct RespuestaHttp {
  long estado = 0;          // status of the final reply (after redirects)
  CabecerasHttp cabeceras;  // headers of the final reply, names as the server wrote them
  std::string cuerpo;       // empty for enviar_en_flujo
  std::string url_final;

  // First header with this name, compared without regard to ASCII case.
  const std::string* cabecera(std::string_view nombre) const;
};

enum class FalloHttp {
  Ninguno,
  Conexion,       // name lookup, refused or dropped connection, proxy
  Tls,            // certificate or handshake
  TiempoAgotado,  // connection, total or read time-out
  Protocolo,      // scheme not allowed, too many redirects, malformed reply
  Grande,         // reply larger than max_bytes
  Detenido,       // the caller stopped the transfer (callback or stop token)
  Otro,
};

// True when `url` is plain http to a loopback address (127.0.0.0/8 or [::1]) written as
// numbers: the one case where a service that normally needs TLS may be a test fake on this machine.
bool es_http_local(std::string_view url);

// The address of an outside service: the environment variable `variable` when it is set to an https
// address or to plain http on a numeric loopback address (tests, staging), else `por_defecto`.
// Read at each call. No override can send a key in the clear over the network.
std::string direccion_de_servicio(const char* variable, std::string_view por_defecto);

// The status with its standard reason phrase, as error texts show it ("401 Unauthorized"); the
// number alone when the code has no standard phrase.
std::string texto_estado_http(long estado);

class ClienteHttp {
 public:
  // Fails only when libcurl cannot be initialised.
  static Resultado<ClienteHttp> crear(OpcionesHttp opciones = {});

  ClienteHttp(ClienteHttp&&) noexcept;
  ClienteHttp& operator=(ClienteHttp&&) noexcept;
  ~ClienteHttp();

  // Sends the request and reads the whole reply. Any status is a reply; only transport failures
  // are errors.
  Resultado<RespuestaHttp> enviar(const PeticionHttp& peticion);

  // Called once with the final reply's status and headers, before any body byte; false stops.
  using AlEmpezar = std::function<bool(const RespuestaHttp& cabecera)>;
  // Called with each piece of the body as it arrives; false stops.
  using AlRecibir = std::function<bool(std::string_view pieza)>;

  // Streams the body to `al_recibir`. Answers the status and headers (body empty) when the server
  // ended the reply; a stop asked by the caller answers FalloHttp::Detenido.
  Resultado<RespuestaHttp> enviar_en_flujo(const PeticionHttp& peticion, const AlEmpezar& al_empezar,
                                           const AlRecibir& al_recibir, std::stop_token parada = {});

  // Kind of the last failure of this client (Ninguno after a success).
  FalloHttp ultimo_fallo() const { return ultimo_fallo_; }

 private:
  struct Curl;
  ClienteHttp(OpcionesHttp o, std::unique_ptr<Curl> c);
  OpcionesHttp opciones_;
  std::unique_ptr<Curl> curl_;
  FalloHttp ultimo_fallo_ = FalloHttp::Ninguno;
};

}  // namespace orquil

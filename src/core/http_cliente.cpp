/*
 * Runs one HTTP request at a time over a reusable libcurl handle and turns the outcome into a
 * reply, or into a Spanish error text with a failure kind. Both ways of sending meet in
 * enviar_en_flujo, which sets the options and then blocks while libcurl calls back for headers,
 * body pieces and progress. Those callbacks share one Transferencia on the stack: they build the
 * reply there and mark why they abort. Afterwards clasificar reads those marks, since libcurl's
 * code tells only that a callback stopped it. The library must be loaded and initialised before a
 * handle exists, which crear sees to.
 */
#include "core/http_cliente.hpp"

#include <netdb.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <strings.h>
#include <algorithm>
#include <cstdlib>

#include "core/curl_diferido.hpp"
#include "core/errores_sistema.hpp"
#include "core/una_vez.hpp"

namespace orquil {

namespace {

using Reloj = std::chrono::steady_clock;

Resultado<void> iniciar_curl_global() {
  // The load comes first because curl_global_init is itself reached through libcurl().
  if (auto c = cargar_curl(); !c) return fallo(c.error());
  // Like the library's load, a start that failed (TLS unable to read its settings with no descriptor
  // free) is tried again by the next request.
  static UnaVezLograda inicio;
  return inicio.lograr([]() -> Resultado<void> {
    if (libcurl().curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fallo("No se pudo iniciar el cliente HTTP");
    return {};
  });
}

// Trims blanks at both ends and line ends at the back, where header lines carry their CRLF: "
// text/html\r\n" becomes "text/html". The result is a view into the caller's buffer, so it must be
// copied before that buffer goes.
std::string_view sin_espacios(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Owns a header list. libcurl keeps only the pointer it gets through CURLOPT_HTTPHEADER, so the
// list must outlive the transfer.
struct ListaCurl {
  curl_slist* l = nullptr;
  ~ListaCurl() { libcurl().curl_slist_free_all(l); }
  bool agregar(const std::string& linea) {
    // A failed append returns null and leaves the old list intact; going through `n` keeps `l`
    // valid for the destructor.
    curl_slist* n = libcurl().curl_slist_append(l, linea.c_str());
    if (!n) return false;
    l = n;
    return true;
  }
};

// What one transfer collects and decides while libcurl drives it.
struct Transferencia {
  CURL* curl = nullptr;
  const OpcionesHttp* opciones = nullptr;
  RespuestaHttp respuesta;
  const ClienteHttp::AlEmpezar* al_empezar = nullptr;  // streaming only
  const ClienteHttp::AlRecibir* al_recibir = nullptr;  // streaming only
  std::stop_token parada;
  // Body bytes accepted so far, counted also when streaming, where `respuesta` stores none of
  // them.
  size_t recibidos = 0;
  bool empezado = false;
  bool grande = false;
  bool detenido = false;
  bool sin_datos = false;  // the read time-out fired
  Reloj::time_point ultimo_dato = Reloj::now();

  // Status and URL of the reply whose body is about to arrive (after any redirect).
  void fijar_estado() {
    libcurl().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &respuesta.estado);
    // The URL string belongs to the handle, so it is copied into the reply.
    char* url = nullptr;
    if (libcurl().curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) respuesta.url_final = url;
  }

  // Runs the start step once per transfer: at the first body piece or, for a reply without a body,
  // after the transfer has ended. With no al_empezar it only records the status and URL.
  bool empezar() {
    if (empezado) return true;
    empezado = true;
    fijar_estado();
    if (al_empezar && *al_empezar && !(*al_empezar)(respuesta)) {
      detenido = true;
      return false;
    }
    return true;
  }
};

// Returning anything but `largo` makes libcurl fail the transfer with CURLE_WRITE_ERROR, so each
// refusal records its reason before returning 0.
size_t al_escribir(char* datos, size_t tam, size_t n, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  size_t largo = tam * n;
  t->ultimo_dato = Reloj::now();
  if (!t->empezar()) return 0;
  // The piece that would cross the cap is refused whole. With the default of 8388608 and 8388600
  // bytes received, a piece of 8 still fits, while one of 16 gives 8388616 and ends the transfer.
  // Counting real bytes makes the cap hold when the server declares no length.
  if (t->opciones->max_bytes && t->recibidos + largo > t->opciones->max_bytes) {
    t->grande = true;
    return 0;
  }
  t->recibidos += largo;
  if (t->al_recibir) {
    if (!(*t->al_recibir)(std::string_view(datos, largo))) {
      t->detenido = true;
      return 0;
    }
    // A caller that held the piece (a reader pacing its download) kept the peer waiting, not the
    // other way round: that time is no silence of the server's.
    t->ultimo_dato = Reloj::now();
  } else {
    t->respuesta.cuerpo.append(datos, largo);
  }
  return largo;
}

// libcurl hands over one complete header line per call, line end included. The blank line that
// closes the headers has no colon and is skipped.
size_t al_cabecera(char* datos, size_t tam, size_t n, void* usuario) {
  auto* t = static_cast<Transferencia*>(usuario);
  size_t largo = tam * n;
  std::string_view linea(datos, largo);
  t->ultimo_dato = Reloj::now();
  // Each status line opens a new reply (interim 1xx, redirects): only the last one's headers count.
  if (linea.size() >= 5 && (linea.substr(0, 5) == "HTTP/" || linea.substr(0, 4) == "ICY ")) {
    t->respuesta.cabeceras.clear();
    return largo;
  }
  // Only the first colon splits, so "X: a:80" keeps "a:80" as its value.
  auto dos_puntos = linea.find(':');
  if (dos_puntos != std::string_view::npos && dos_puntos > 0) {
    t->respuesta.cabeceras.emplace_back(std::string(sin_espacios(linea.substr(0, dos_puntos))),
                                        std::string(sin_espacios(linea.substr(dos_puntos + 1))));
  }
  return largo;
}

// libcurl calls this regularly even while nothing arrives, which lets a stop request or a silent
// server end the transfer; non-zero aborts it. The stop token is tested first, so a stop asked
// during a long silence counts as Detenido and not as a time-out.
int al_progresar(void* usuario, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transferencia*>(usuario);
  if (t->parada.stop_requested()) {
    t->detenido = true;
    return 1;
  }
  auto lectura = t->opciones->lectura;
  // Each header line or body piece restarts this count. It first starts just before the transfer,
  // so time spent connecting counts as silence too.
  if (lectura.count() > 0 && Reloj::now() - t->ultimo_dato > lectura) {
    t->sin_datos = true;
    return 1;
  }
  return 0;
}

FalloHttp clasificar(CURLcode rc, const Transferencia& t) {
  switch (rc) {
    case CURLE_OK: return FalloHttp::Ninguno;
    case CURLE_WRITE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
      // Both codes can mean that one of the callbacks above refused to go on, so the flags decide
      // the kind.
      if (t.grande) return FalloHttp::Grande;
      if (t.detenido) return FalloHttp::Detenido;
      if (t.sin_datos) return FalloHttp::TiempoAgotado;
      return FalloHttp::Otro;
    // libcurl's own check against max_bytes, which can refuse a declared length before any body
    // arrives; it reports the same kind as the count in al_escribir.
    case CURLE_FILESIZE_EXCEEDED: return FalloHttp::Grande;
    case CURLE_OPERATION_TIMEDOUT: return FalloHttp::TiempoAgotado;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return FalloHttp::Conexion;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return FalloHttp::Tls;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return FalloHttp::Protocolo;
    default: return FalloHttp::Otro;
  }
}

// `detalle` is left out for time-outs, size and stops, whose fixed texts need none.
std::string texto_fallo(FalloHttp f, const std::string& detalle) {
  switch (f) {
    case FalloHttp::Conexion: return fmt::format("No se pudo conectar: {}", detalle);
    case FalloHttp::Tls: return fmt::format("La conexión segura falló: {}", detalle);
    case FalloHttp::TiempoAgotado: return "Se agotó el tiempo de espera de la conexión";
    case FalloHttp::Protocolo: return fmt::format("Dirección o respuesta no admitida: {}", detalle);
    case FalloHttp::Grande: return "La respuesta es demasiado grande";
    case FalloHttp::Detenido: return "Transferencia detenida";
    default: return fmt::format("Error de la conexión: {}", detalle);
  }
}

}  // namespace

bool es_http_local(std::string_view url) {
  // An unloadable library, an address that does not parse and one without a scheme all answer
  // false.
  if (!cargar_curl()) return false;
  CURLU* u = libcurl().curl_url();
  if (!u) return false;
  bool local = false;
  char* esquema = nullptr;
  char* host = nullptr;
  std::string texto(url);
  if (libcurl().curl_url_set(u, CURLUPART_URL, texto.c_str(), 0) == CURLUE_OK &&
      libcurl().curl_url_get(u, CURLUPART_SCHEME, &esquema, 0) == CURLUE_OK &&
      libcurl().curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    in_addr v4{};
    std::string_view h(host);
    local = std::string_view(esquema) == "http" &&
            (h == "[::1]" || (inet_pton(AF_INET, host, &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127));
  }
  // Both pointers start null and curl_free accepts null, so this cleanup fits whichever step
  // failed.
  libcurl().curl_free(esquema);
  libcurl().curl_free(host);
  libcurl().curl_url_cleanup(u);
  return local;
}

std::string direccion_de_servicio(const char* variable, std::string_view por_defecto) {
  const char* v = std::getenv(variable);
  if (v && *v) {
    std::string_view s(v);
    const bool https = s.size() > 8 && strncasecmp(v, "https://", 8) == 0;
    if (https || es_http_local(s)) return std::string(s);
  }
  return std::string(por_defecto);
}

std::string texto_estado_http(long estado) {
  static const std::pair<long, const char*> kFrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {511, "Network Authentication Required"},
  };
  // Exact match only: 404 gives "404 Not Found", while 299 gives "299".
  for (const auto& [codigo, frase] : kFrases)
    if (codigo == estado) return fmt::format("{} {}", estado, frase);
  return std::to_string(estado);
}

// Sizes are compared first so that "Content" does not match "Content-Type". The pointer leads into
// `cabeceras` and is valid only while that vector stays unchanged; null means no such header.
const std::string* RespuestaHttp::cabecera(std::string_view nombre) const {
  for (const auto& [k, v] : cabeceras)
    if (k.size() == nombre.size() && strncasecmp(k.data(), nombre.data(), k.size()) == 0) return &v;
  return nullptr;
}

// Owns the easy handle, and is defined here so that the header needs no libcurl types. `h` may be
// null, as when crear fails.
struct ClienteHttp::Curl {
  CURL* h = nullptr;
  ~Curl() {
    if (h) libcurl().curl_easy_cleanup(h);
  }
};

ClienteHttp::ClienteHttp(OpcionesHttp o, std::unique_ptr<Curl> c) : opciones_(o), curl_(std::move(c)) {}
// Defaulted here because unique_ptr cannot destroy Curl where it is still incomplete, as in the
// header. A moved-from client has a null curl_ and must not send until it is assigned again.
ClienteHttp::ClienteHttp(ClienteHttp&&) noexcept = default;
ClienteHttp& ClienteHttp::operator=(ClienteHttp&&) noexcept = default;
ClienteHttp::~ClienteHttp() = default;

Resultado<ClienteHttp> ClienteHttp::crear(OpcionesHttp opciones) {
  if (auto r = iniciar_curl_global(); !r) return fallo(r.error());
  auto c = std::make_unique<Curl>();
  c->h = libcurl().curl_easy_init();
  if (!c->h) return fallo("No se pudo iniciar el cliente HTTP");
  return ClienteHttp(opciones, std::move(c));
}

Resultado<RespuestaHttp> ClienteHttp::enviar(const PeticionHttp& peticion) {
  // The empty al_recibir makes the shared path gather the body in the reply.
  return enviar_en_flujo(peticion, {}, {});
}

Resultado<RespuestaHttp> ClienteHttp::enviar_en_flujo(const PeticionHttp& p, const AlEmpezar& al_empezar,
                                                      const AlRecibir& al_recibir, std::stop_token parada) {
  CURL* h = curl_->h;
  // Every request starts from a clean set of options; open connections and the DNS cache stay.
  libcurl().curl_easy_reset(h);
  // libcurl holds the address of `t` for its callbacks, so `t` must stay in place until
  // curl_easy_perform returns.
  Transferencia t;
  t.curl = h;
  t.opciones = &opciones_;
  t.parada = std::move(parada);
  // al_empezar counts only together with al_recibir; without a receiver neither is called.
  if (al_recibir) {
    t.al_empezar = &al_empezar;
    t.al_recibir = &al_recibir;
  }
  char error[CURL_ERROR_SIZE] = {0};
  ListaCurl cabeceras;
  bool ok = true;
  // Once one append fails, `ok` skips the rest and the request is never sent with headers missing.
  for (const auto& [k, v] : p.cabeceras) ok = ok && cabeceras.agregar(k + ": " + v);
  // No "Expect: 100-continue" round trip before large bodies.
  ok = ok && cabeceras.agregar("Expect:");
  if (!ok) {
    ultimo_fallo_ = FalloHttp::Otro;
    return fallo(texto_fallo(FalloHttp::Otro, "sin memoria"));
  }

  // The same list governs the first address and redirects, so under solo_https a redirect to plain
  // http fails as Protocolo.
  const char* protocolos = opciones_.solo_https ? "https" : "http,https";
  libcurl().curl_easy_setopt(h, CURLOPT_URL, p.url.c_str());
  libcurl().curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocolos);
  libcurl().curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocolos);
  libcurl().curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  libcurl().curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  libcurl().curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opciones_.archivo_ca.empty()) libcurl().curl_easy_setopt(h, CURLOPT_CAINFO, opciones_.archivo_ca.c_str());
  libcurl().curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  libcurl().curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabeceras.l);
  libcurl().curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, opciones_.seguir_redirecciones ? 1L : 0L);
  libcurl().curl_easy_setopt(h, CURLOPT_MAXREDIRS, opciones_.max_redirecciones);
  libcurl().curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opciones_.conexion.count()));
  libcurl().curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(opciones_.total.count()));
  if (opciones_.max_bytes)
    libcurl().curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opciones_.max_bytes));
  libcurl().curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, al_escribir);
  libcurl().curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  libcurl().curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, al_cabecera);
  libcurl().curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  libcurl().curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, al_progresar);
  libcurl().curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Progress calls are off by default; without this al_progresar would never run, and neither the
  // stop token nor `lectura` would work.
  libcurl().curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  if (p.metodo == "GET") {
    libcurl().curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (p.metodo == "HEAD") {
    libcurl().curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    // CUSTOMREQUEST changes only the verb sent. A "DELETE" without a body otherwise goes out like
    // a GET, and a "PUT" with one goes through the POST options below.
    if (p.metodo != "POST") libcurl().curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, p.metodo.c_str());
    if (p.metodo == "POST" || !p.cuerpo.empty()) {
      // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once;
      // otherwise libcurl would measure the body with strlen and cut it at its first null byte.
      libcurl().curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.cuerpo.size()));
      libcurl().curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, p.cuerpo.c_str());
    }
  }

  // Restarted here so that the silence count does not include the set-up above.
  t.ultimo_dato = Reloj::now();
  CURLcode rc = libcurl().curl_easy_perform(h);
  // Leave no pointer into this frame behind in the reusable handle.
  libcurl().curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  libcurl().curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  ultimo_fallo_ = clasificar(rc, t);
  if (ultimo_fallo_ != FalloHttp::Ninguno) {
    // The error buffer usually says more than the generic text of the code, but libcurl may leave
    // it empty.
    std::string detalle = error[0] ? std::string(error) : std::string(libcurl().curl_easy_strerror(rc));
    if (rc == CURLE_COULDNT_RESOLVE_HOST) {
      detalle = texto_error_nombre(EAI_NONAME);
    } else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR) {
      // For these failures the system's error number, when there is one, replaces libcurl's text
      // with the one from texto_error_sistema.
      long sistema = 0;
      if (libcurl().curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &sistema) == CURLE_OK && sistema > 0)
        detalle = texto_error_sistema(static_cast<int>(sistema));
    }
    return fallo(texto_fallo(ultimo_fallo_, detalle));
  }
  // A reply without a body never reached the write callback.
  if (!t.empezado && !t.empezar()) {
    ultimo_fallo_ = FalloHttp::Detenido;
    return fallo(texto_fallo(ultimo_fallo_, ""));
  }
  // A member is not moved implicitly on return; without std::move the whole body would be copied.
  return std::move(t.respuesta);
}

}  // namespace orquil

/*
 * Turns the bytes of an HTTP/1.x request head into a PeticionRecibida and builds the head of an
 * answer. The reader looks for the blank line first and parses nothing until it has come, so it
 * can be called again as the buffer grows; then it checks the request line and the headers,
 * refusing with a status code at the first fault. Its result says where the head ends and how long
 * the body is, but the body is not read here. The query stays encoded until parametro is asked for
 * a name.
 */
#include "shell/mensaje_http.hpp"

#include <fmt/format.h>

namespace orquil {
namespace {

constexpr size_t kMaximoCabeceras = 100;

char minuscula(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool igual_sin_mayusculas(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (minuscula(a[i]) != minuscula(b[i])) return false;
  return true;
}

// The characters of a header name or method (RFC 9110 "token").
bool es_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::string_view("\"(),/:;<=>?@[\\]{}").find(char(c)) != std::string_view::npos) return false;
  }
  return true;
}

std::string_view recortar(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

LecturaCabecera rechazo(int codigo, std::string motivo) {
  LecturaCabecera r;
  r.estado = LecturaCabecera::Estado::Rechazada;
  r.codigo = codigo;
  r.motivo = std::move(motivo);
  return r;
}

// Where the head ends: the index just past its blank line, or 0 when it has not arrived.
size_t fin_de_cabecera(std::string_view d) {
  // Lines may end in \r\n or a bare \n, so the end is a \n, an optional \r and another \n. In "GET
  // / HTTP/1.1\r\n\r\n" the first \n is at 15 and the second at 17, which gives 18.
  for (size_t i = d.find('\n'); i != std::string_view::npos; i = d.find('\n', i + 1)) {
    size_t j = i + 1;
    if (j < d.size() && d[j] == '\r') ++j;
    // The data stops right after a line break, so the blank line may still be on its way.
    if (j >= d.size()) return 0;
    if (d[j] == '\n') return j + 1;
  }
  return 0;
}

}  // namespace

// The first match wins. The view points into this request, so it must not outlive it, and an
// absent header reads the same as an empty one; tiene() tells them apart.
std::string_view PeticionRecibida::cabecera(std::string_view nombre) const {
  for (const auto& [n, v] : cabeceras)
    if (igual_sin_mayusculas(n, nombre)) return v;
  return {};
}

bool PeticionRecibida::tiene(std::string_view nombre) const {
  for (const auto& [n, v] : cabeceras)
    if (igual_sin_mayusculas(n, nombre)) return true;
  return false;
}

// Splits at & and = before decoding, so an encoded & stays inside its value: "a=1%262&b" gives
// "1&2" for a. For b it gives an empty string, which differs from the nullopt of an absent name.
// Of repeated names the first is taken.
std::optional<std::string> PeticionRecibida::parametro(std::string_view nombre) const {
  std::string_view q = consulta;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view par = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    size_t igual = par.find('=');
    if (decodificar_porcentajes(par.substr(0, igual), true) != nombre) continue;
    return igual == std::string_view::npos ? std::string() : decodificar_porcentajes(par.substr(igual + 1), true);
  }
  return std::nullopt;
}

std::string decodificar_porcentajes(std::string_view s, bool mas_es_espacio) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // A % without two hex digits after it is kept as it is, so "100%" and "%zz" pass through. %2B
    // gives 2 * 16 + 11 = 43, a +, and the continue keeps that one from being turned into a space.
    if (c == '%' && i + 2 < s.size()) {
      int a = valor_hex(s[i + 1]), b = valor_hex(s[i + 2]);
      if (a >= 0 && b >= 0) {
        r += char(a * 16 + b);
        i += 2;
        continue;
      }
    }
    r += mas_es_espacio && c == '+' ? ' ' : c;
  }
  return r;
}

LecturaCabecera leer_cabecera_http(std::string_view d, PeticionRecibida& p) {
  size_t largo = fin_de_cabecera(d.substr(0, std::min(d.size(), kMaximoCabeceraHttp)));
  if (largo == 0) {
    if (d.size() >= kMaximoCabeceraHttp) return rechazo(431, "La cabecera de la petición es demasiado grande");
    return {};
  }
  std::vector<std::string_view> lineas;
  for (std::string_view resto = d.substr(0, largo);;) {
    size_t nl = resto.find('\n');
    std::string_view l = resto.substr(0, nl);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) break;
    lineas.push_back(l);
    resto.remove_prefix(nl + 1);
  }
  if (lineas.empty()) return rechazo(400, "Petición mal formada");

  // Request line: METHOD SP target SP HTTP/1.x
  std::string_view linea = lineas[0];
  size_t e1 = linea.find(' '), e2 = e1 == std::string_view::npos ? e1 : linea.find(' ', e1 + 1);
  if (e2 == std::string_view::npos || linea.find(' ', e2 + 1) != std::string_view::npos)
    return rechazo(400, "Petición mal formada");
  std::string_view metodo = linea.substr(0, e1), destino = linea.substr(e1 + 1, e2 - e1 - 1),
                   version = linea.substr(e2 + 1);
  if (!es_token(metodo) || destino.empty() || destino[0] != '/') return rechazo(400, "Petición mal formada");
  for (unsigned char c : destino)
    if (c <= 32 || c == 127) return rechazo(400, "Petición mal formada");
  if (version == "HTTP/1.1") {
    p.mantener = true;
  } else if (version == "HTTP/1.0") {
    p.mantener = false;
  } else if (version.starts_with("HTTP/")) {
    return rechazo(505, "Versión de HTTP no admitida");
  } else {
    return rechazo(400, "Petición mal formada");
  }
  p.metodo = metodo;
  size_t interrogacion = destino.find('?');
  // Cut at the ? before decoding, so an encoded one stays in the path: "/a%3Fb?c=1" gives the path
  // "/a?b" and the query "c=1".
  p.ruta = decodificar_porcentajes(destino.substr(0, interrogacion));
  p.consulta = interrogacion == std::string_view::npos ? std::string() : std::string(destino.substr(interrogacion + 1));

  if (lineas.size() - 1 > kMaximoCabeceras) return rechazo(431, "La petición trae demasiadas cabeceras");
  p.cabeceras.clear();
  std::optional<size_t> largo_cuerpo;
  LecturaCabecera r;
  for (size_t i = 1; i < lineas.size(); ++i) {
    std::string_view l = lineas[i];
    size_t dos_puntos = l.find(':');
    // The name must be a token, so a space before the colon, or a continuation line that starts
    // with a blank, is refused too.
    if (dos_puntos == std::string_view::npos || !es_token(l.substr(0, dos_puntos)))
      return rechazo(400, "Cabecera mal formada");
    std::string nombre(l.substr(0, dos_puntos));
    for (char& c : nombre) c = minuscula(c);
    std::string_view valor = recortar(l.substr(dos_puntos + 1));
    for (unsigned char c : valor)
      if ((c < 32 && c != '\t') || c == 127) return rechazo(400, "Cabecera mal formada");
    if (nombre == "content-length") {
      // Eighteen digits always fit in 64 bits, so stoull cannot overflow and throw; a sign is
      // refused as a non-digit.
      if (valor.empty() || valor.size() > 18 || valor.find_first_not_of("0123456789") != std::string_view::npos)
        return rechazo(400, "Content-Length mal formado");
      size_t n = std::stoull(std::string(valor));
      // Repeats are accepted only when they agree: two different lengths would leave the end of
      // the body in doubt.
      if (largo_cuerpo && *largo_cuerpo != n) return rechazo(400, "Content-Length mal formado");
      largo_cuerpo = n;
    } else if (nombre == "transfer-encoding") {
      return rechazo(411, "El cuerpo de la petición debe llevar su largo (Content-Length)");
    } else if (nombre == "connection") {
      // A comma list read in order, over the default set by the version: when both options appear,
      // the later one stands.
      for (std::string_view resto = valor; !resto.empty();) {
        size_t coma = resto.find(',');
        std::string_view opcion = recortar(resto.substr(0, coma));
        resto = coma == std::string_view::npos ? std::string_view() : resto.substr(coma + 1);
        if (igual_sin_mayusculas(opcion, "close")) p.mantener = false;
        if (igual_sin_mayusculas(opcion, "keep-alive")) p.mantener = true;
      }
    } else if (nombre == "expect") {
      r.continuar = igual_sin_mayusculas(valor, "100-continue");
    }
    p.cabeceras.emplace_back(std::move(nombre), std::string(valor));
  }
  r.largo_cuerpo = largo_cuerpo.value_or(0);
  if (r.largo_cuerpo > kMaximoCuerpoHttp)
    return rechazo(413, fmt::format("La petición es demasiado grande (más de {} MB)", kMaximoCuerpoHttp >> 20));
  r.continuar = r.continuar && r.largo_cuerpo > 0;
  r.estado = LecturaCabecera::Estado::Lista;
  // Counts the blank line too, so the body starts at d[largo].
  r.largo = largo;
  return r;
}

std::string_view texto_estado_http(int codigo) {
  switch (codigo) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

std::string cabecera_respuesta_http(int codigo, std::string_view tipo, std::optional<size_t> largo, bool mantener,
                                    std::string_view extra) {
  std::string s = fmt::format("HTTP/1.1 {} {}\r\n", codigo, texto_estado_http(codigo));
  if (!tipo.empty()) fmt::format_to(std::back_inserter(s), "Content-Type: {}\r\n", tipo);
  // Without a length the body has to go out in chunks; a length of 0 is still a length and is
  // written as Content-Length: 0.
  if (largo)
    fmt::format_to(std::back_inserter(s), "Content-Length: {}\r\n", *largo);
  else
    s += "Transfer-Encoding: chunked\r\n";
  if (!mantener) s += "Connection: close\r\n";
  // `extra` goes in as it is: each header line in it must bring its own \r\n, or the blank line
  // that ends the head is lost.
  s += extra;
  s += "\r\n";
  return s;
}

}  // namespace orquil

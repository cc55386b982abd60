#pragma once
// The HTTP/1.1 the server mode speaks, as plain functions on bytes: reading a request's head and
// writing an answer's. Only what a browser and a script send to this program: GET and POST, bodies
// sized by Content-Length (none in chunks), no line folding.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orquil {

// A request body larger than this is refused before it is read.
inline constexpr size_t kMaximoCuerpoHttp = 16u << 20;
// The request line and headers together.
inline constexpr size_t kMaximoCabeceraHttp = 64u << 10;

struct PeticionRecibida {
  std::string metodo;
  std::string ruta;      // percent-decoded, without the query
  std::string consulta;  // after "?", as sent
  std::vector<std::pair<std::string, std::string>> cabeceras;  // names in lower case
  std::string cuerpo;
  bool mantener = true;  // the connection stays open after the answer

  // The first header of that name (any case), or "".
  std::string_view cabecera(std::string_view nombre) const;
  bool tiene(std::string_view nombre) const;
  // The first parameter of that name in the query, decoded.
  std::optional<std::string> parametro(std::string_view nombre) const;
};

// What reading a head found.
struct LecturaCabecera {
  enum class Estado { Incompleta, Lista, Rechazada } estado = Estado::Incompleta;
  size_t largo = 0;         // Lista: bytes of the head, blank line included
  size_t largo_cuerpo = 0;  // Lista: the body's announced length
  bool continuar = false;   // Lista: the client waits for "100 Continue" before its body
  int codigo = 0;           // Rechazada: the status to answer with
  std::string motivo;       // Rechazada: why, in Spanish
};

// Reads the head at the start of `datos` into `p` (method, path, query, headers, keep-alive).
// Incompleta while no blank line has arrived and `datos` is still under the head's limit.
LecturaCabecera leer_cabecera_http(std::string_view datos, PeticionRecibida& p);

// "%41+b" -> "A+b" (a "+" stays unless `mas_es_espacio`); a malformed escape stays as it is.
std::string decodificar_porcentajes(std::string_view s, bool mas_es_espacio = false);

// The status line and headers of an answer, blank line included. `extra` are whole lines
// ("Name: value\r\n"). Without `largo` the body goes in chunks.
std::string cabecera_respuesta_http(int codigo, std::string_view tipo, std::optional<size_t> largo, bool mantener,
                                    std::string_view extra = {});

// "OK", "Not Found", ...
std::string_view texto_estado_http(int codigo);

}  // namespace orquil

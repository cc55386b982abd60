/*
 * Assembles web addresses with libcurl's URL interface and encodes query values as form data. The
 * host is checked here first, then the parts are set one by one on a URL handle, which finally
 * yields the finished text. Failures carry libcurl's own messages, apart from a failure to load
 * the library, which brings its own.
 */
#include "streaming/url_streaming.hpp"

#include <memory>

#include "core/curl_diferido.hpp"

namespace orquil {

// Space becomes "+", and other bytes outside the plain set become "%XX": "a b&c" gives "a+b%26c".
// Three output bytes per input byte is the worst case, hence the reservation.
std::string codificar_formulario(std::string_view texto) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(texto.size() * 3);
  for (unsigned char c : texto) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      r.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      r.push_back('+');
    } else {
      r.push_back('%');
      r.push_back(hex[c >> 4]);
      r.push_back(hex[c & 15]);
    }
  }
  return r;
}

Resultado<std::string> armar_url(std::string_view esquema, std::string_view host, std::optional<uint16_t> puerto,
                                 std::string_view ruta, const ParesConsulta& consulta) {
  // Has to come first: the library is loaded on demand, and even the error texts below are fetched
  // through it.
  if (auto c = cargar_curl(); !c) return fallo(c.error());
  // The handle is released on every return path.
  std::unique_ptr<CURLU, decltype(libcurl().curl_url_cleanup)> u(libcurl().curl_url(), libcurl().curl_url_cleanup);
  if (!u) return fallo(libcurl().curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  // libcurl checks host names for some of these, not all of them: the rule is ours.
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7f || c == '@' || c == '/' || c == '?' || c == '#' || c == '\\')
      return fallo(libcurl().curl_url_strerror(CURLUE_BAD_HOSTNAME));
  if (host.empty()) return fallo(libcurl().curl_url_strerror(CURLUE_NO_HOST));
  // Names and values are encoded before being joined, so an "&" inside a password cannot start a
  // new parameter: pass "a&b" and mode "updinfo" give "pass=a%26b&mode=updinfo". Order and
  // repeated names are kept.
  std::string consulta_texto;
  for (const auto& [k, v] : consulta) {
    if (!consulta_texto.empty()) consulta_texto += '&';
    consulta_texto += codificar_formulario(k) + "=" + codificar_formulario(v);
  }
  // Each later step runs only while `rc` is zero, so the first failure is the one reported. A
  // missing port or an empty query is left out of the address.
  CURLUcode rc = libcurl().curl_url_set(u.get(), CURLUPART_SCHEME, std::string(esquema).c_str(), 0);
  if (!rc) rc = libcurl().curl_url_set(u.get(), CURLUPART_HOST, std::string(host).c_str(), 0);
  if (!rc && puerto) rc = libcurl().curl_url_set(u.get(), CURLUPART_PORT, std::to_string(*puerto).c_str(), 0);
  if (!rc) rc = libcurl().curl_url_set(u.get(), CURLUPART_PATH, std::string(ruta).c_str(), 0);
  if (!rc && !consulta_texto.empty()) rc = libcurl().curl_url_set(u.get(), CURLUPART_QUERY, consulta_texto.c_str(), 0);
  if (rc) return fallo(libcurl().curl_url_strerror(rc));
  char* texto = nullptr;
  rc = libcurl().curl_url_get(u.get(), CURLUPART_URL, &texto, 0);
  if (rc) return fallo(libcurl().curl_url_strerror(rc));
  // Copied before release, because libcurl allocated the text and its own function must free it.
  std::string r(texto);
  libcurl().curl_free(texto);
  return r;
}

}  // namespace orquil

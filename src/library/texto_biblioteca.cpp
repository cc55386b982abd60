/*
 * Cuts names out of '/'-separated paths, working on views of the caller's text and copying only
 * the result. The two functions treat a trailing "." differently: for "a/b.mp3/." raiz_nombre
 * skips it and gives "b", while nombre_archivo gives ".".
 */
#include "library/texto_biblioteca.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace orquil {

std::optional<std::string> raiz_nombre(std::string_view ruta) {
  // Components as a path parser sees them: empty and "." components are skipped.
  std::string_view ultimo;
  bool hay = false;
  size_t pos = 0;
  // `<=` is enough to end: the last component sets `fin` to the size, so `pos` becomes size + 1.
  while (pos <= ruta.size()) {
    size_t fin = ruta.find('/', pos);
    if (fin == std::string_view::npos) fin = ruta.size();
    std::string_view c = ruta.substr(pos, fin - pos);
    if (!c.empty() && c != ".") {
      ultimo = c;
      hay = true;
    }
    pos = fin + 1;
  }
  if (!hay || ultimo == "..") return std::nullopt;
  size_t punto = ultimo.rfind('.');
  if (punto == std::string_view::npos || punto == 0) return std::string(ultimo);
  return std::string(ultimo.substr(0, punto));
}

std::string nombre_archivo(std::string_view ruta) {
  while (!ruta.empty() && ruta.back() == '/') ruta.remove_suffix(1);
  size_t p = ruta.rfind('/');
  return std::string(p == std::string_view::npos ? ruta : ruta.substr(p + 1));
}

}  // namespace orquil

#pragma once
// The page's files. The build compresses every file of the page's build folder (ui/dist) and
// embeds it in the program; both the server mode and the window serve them from here. A
// development build can point ORQUIL_UI_DIST at a build folder instead, read fresh on every
// request so a page rebuild shows without rebuilding the program.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/resultado.hpp"

namespace orquil {

// One embedded file as the build stored it.
struct RecursoEmbebido {
  std::string_view ruta;   // relative, forward slashes: "index.html", "assets/app-1a2b.js"
  std::string_view datos;  // gzip-compressed when `gzip`, else the file itself
  bool gzip;
  size_t tamano;  // the file's own size
};

// The table generated at build time.
std::span<const RecursoEmbebido> recursos_embebidos();

struct ArchivoPagina {
  std::string mime;
  std::string datos;  // gzip-compressed when `gzip`
  bool gzip = false;
};

// The file at `ruta` (the request path without its leading slash; "" is index.html). Paths with
// "..", backslashes, NUL or empty segments find nothing, and nothing outside the build folder is
// ever read.
std::optional<ArchivoPagina> buscar_archivo_pagina(std::string_view ruta);

// The MIME type served for a file name, by extension.
std::string_view tipo_mime(std::string_view nombre);

Resultado<std::string> descomprimir_gzip(std::string_view datos);

}  // namespace orquil

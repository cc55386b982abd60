#pragma once
// The page's files, served from inside the program.
#include <string>
#include <string_view>

namespace orquil {

struct RecursoPagina {
  std::string_view mime;
  std::string_view datos;
};

// `ruta` without the leading slash ("" and "index.html" are the page itself).
const RecursoPagina* buscar_recurso_pagina(std::string_view ruta);

}  // namespace orquil

#include "shell/pagina.hpp"

namespace orquil {
namespace {

constexpr std::string_view kIndice = R"(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>ORQUIL Automatización</title></head>
<body><h1>ORQUIL Automatización</h1><p>La interfaz todavía no está disponible en esta versión.</p></body></html>
)";

const RecursoPagina kIndiceRecurso{"text/html; charset=utf-8", kIndice};

}  // namespace

const RecursoPagina* buscar_recurso_pagina(std::string_view ruta) {
  if (ruta.empty() || ruta == "index.html") return &kIndiceRecurso;
  return nullptr;
}

}  // namespace orquil

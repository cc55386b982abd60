/*
 * Looks up a page file by relative path and gives back its bytes with a MIME type. The path is
 * checked first; then either the folder named by ORQUIL_UI_DIST or the embedded table is searched,
 * never both, so a miss in the folder is final. Embedded data is returned as stored, possibly
 * still gzip, and a caller needing plain bytes passes it through the inflater here.
 */
#include "shell/pagina.hpp"

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace orquil {
namespace {

bool ruta_segura(std::string_view ruta) {
  if (ruta.find('\\') != std::string_view::npos || ruta.find('\0') != std::string_view::npos) return false;
  size_t ini = 0;
  // With <= the empty segment after a final slash is seen too: "assets/" leaves ini at 7, equal to
  // the size, and is refused.
  while (ini <= ruta.size()) {
    size_t fin = ruta.find('/', ini);
    if (fin == std::string_view::npos) fin = ruta.size();
    std::string_view seg = ruta.substr(ini, fin - ini);
    if (seg.empty() || seg == "." || seg == "..") return false;
    ini = fin + 1;
  }
  return true;
}

std::optional<ArchivoPagina> desde_carpeta(const std::filesystem::path& dist, const std::string& ruta) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path base = fs::canonical(dist, ec);
  if (ec) return std::nullopt;
  // Canonical resolves symbolic links and fails on a missing file, so the check below compares
  // real locations.
  fs::path archivo = fs::canonical(base / ruta, ec);
  if (ec || !fs::is_regular_file(archivo, ec)) return std::nullopt;
  // A symbolic link inside the folder must not lead out of it.
  auto rel = archivo.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  std::ifstream f(archivo, std::ios::binary);
  if (!f) return std::nullopt;
  ArchivoPagina a;
  // The type follows the requested name, not a link's target; gzip stays false because these bytes
  // are read as they are.
  a.mime = tipo_mime(ruta);
  a.datos.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return a;
}

}  // namespace

std::string_view tipo_mime(std::string_view nombre) {
  struct Par {
    std::string_view ext, mime;
  };
  static constexpr Par kTipos[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".icns", "image/icns"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTipos) {
    // The dot is part of the match, so "a.mjs" does not end in ".js"; case counts, and "A.PNG"
    // falls to the default.
    if (nombre.size() >= t.ext.size() && nombre.substr(nombre.size() - t.ext.size()) == t.ext) return t.mime;
  }
  return "application/octet-stream";
}

std::optional<ArchivoPagina> buscar_archivo_pagina(std::string_view pedida) {
  std::string ruta = pedida.empty() ? std::string("index.html") : std::string(pedida);
  if (!ruta_segura(ruta)) return std::nullopt;
  if (const char* dist = std::getenv("ORQUIL_UI_DIST"); dist && *dist) return desde_carpeta(dist, ruta);
  for (const auto& r : recursos_embebidos()) {
    if (r.ruta == ruta) return ArchivoPagina{std::string(tipo_mime(ruta)), std::string(r.datos), r.gzip};
  }
  return std::nullopt;
}

Resultado<std::string> descomprimir_gzip(std::string_view datos) {
  z_stream z{};
  // 15 is the largest window; adding 16 makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return fallo("No se pudo descomprimir el archivo de la página");
  std::string salida;
  char buf[64 * 1024];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<uInt>(datos.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    salida.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // Truncated input never reaches the stream's end, so partial output is dropped here.
  if (rc != Z_STREAM_END) return fallo("El archivo de la página está dañado");
  return salida;
}

}  // namespace orquil

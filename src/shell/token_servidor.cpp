/*
 * Reuses the access token saved in the data folder, or makes a new one and saves it sealed.
 * Reading gives up quietly on a missing file, a seal that does not open or text of the wrong
 * shape, and control then falls through to random bytes written as hex. A failed save is only
 * reported, so the caller gets an error just when no random bytes can be had.
 */
#include "shell/token_servidor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/aleatorio.hpp"
#include "core/archivos_privados.hpp"
#include "core/errores_sistema.hpp"
#include "core/rutinas.hpp"
#include "core/sellado.hpp"

namespace orquil {

namespace {

constexpr size_t kBytesToken = 24;

// 24 bytes make 48 hex digits, and uppercase is refused: a change in the length or in the hex case
// makes tokens already saved unreadable.
bool es_token(const std::string& t) {
  if (t.size() != 2 * kBytesToken) return false;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> leer_guardado(const std::filesystem::path& archivo) {
  std::ifstream f(archivo, std::ios::binary);
  if (!f) return std::nullopt;
  std::string texto((std::istreambuf_iterator<char>(f)), {});
  // The trim takes off the newline that guardar writes after the sealed text.
  auto t = abrir_texto_sellado(recortar_espacios(texto));
  if (!t || !es_token(*t)) return std::nullopt;
  return t;
}

// Written beside it and renamed over it, 0600 from its creation: the file never holds half a token
// nor is open to others for a moment.
Resultado<void> guardar(const std::filesystem::path& carpeta, const std::string& token) {
  auto sellado = sellar_texto(token);
  if (!sellado) return fallo(sellado.error());
  if (auto r = asegurar_carpeta_privada(carpeta); !r) return fallo(r.error());
  const auto archivo = carpeta / kArchivoTokenServidor;
  const auto temporal = carpeta / (std::string(kArchivoTokenServidor) + ".nuevo");
  // O_TRUNC empties a leftover of an interrupted save, and O_NOFOLLOW makes the open fail if the
  // temporary name is a symbolic link.
  int fd = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fallo("No se pudo escribir el permiso de acceso: " + texto_error_sistema(errno));
  const std::string texto = *sellado + "\n";
  size_t hecho = 0;
  while (hecho < texto.size()) {
    ssize_t n = ::write(fd, texto.data() + hecho, texto.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept now, since close and unlink may overwrite errno before the message is built.
      const int e = errno;
      ::close(fd);
      ::unlink(temporal.c_str());
      return fallo("No se pudo escribir el permiso de acceso: " + texto_error_sistema(e));
    }
    hecho += size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(temporal.c_str());
    return fallo("No se pudo escribir el permiso de acceso: " + texto_error_sistema(errno));
  }
  // The fsync came first, so the final name is not given to contents that have yet to reach the
  // disk.
  if (::rename(temporal.c_str(), archivo.c_str()) != 0) {
    const int e = errno;
    ::unlink(temporal.c_str());
    return fallo("No se pudo guardar el permiso de acceso: " + texto_error_sistema(e));
  }
  return {};
}

}  // namespace

Resultado<std::string> token_del_servidor(const std::filesystem::path& carpeta_datos, bool nuevo) {
  const auto archivo = carpeta_datos / kArchivoTokenServidor;
  if (!nuevo) {
    if (auto t = leer_guardado(archivo)) {
      restringir_a_propietario(archivo);
      return *t;
    }
    // A file that is there but does not give a token (damaged, sealed with another key) is
    // replaced: said, since every page left open must enter again.
    std::error_code ec;
    // A first run, with no file at all, stays silent.
    if (std::filesystem::exists(archivo, ec))
      std::fprintf(stderr, "[ORQUIL] El permiso de acceso guardado no se pudo leer; se usa uno nuevo y las páginas abiertas deben entrar otra vez\n");
  }
  auto bytes = generar_bytes_aleatorios(kBytesToken);
  if (!bytes) return fallo(bytes.error());
  std::string token = bytes_a_hex(*bytes);
  if (auto r = guardar(carpeta_datos, token); !r)
    std::fprintf(stderr, "[ORQUIL] El permiso de acceso vale solo hasta que el programa se cierre: %s\n",
                 r.error().c_str());
  return token;
}

}  // namespace orquil

/*
 * Creates folders and files with owner-only modes by trying the creation first and letting errno
 * tell a missing parent or an existing entry from a real failure; what this user already has there
 * only loses its group and other bits.
 */
#include "core/archivos_privados.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errores_sistema.hpp"

namespace orquil {

void restringir_a_propietario(const std::filesystem::path& ruta) {
  struct stat st {};
  // chmod follows symbolic links, so a link is left alone here.
  if (::lstat(ruta.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return;
  // 0755 becomes 0700, 0644 becomes 0600.
  if ((st.st_mode & 077) != 0) ::chmod(ruta.c_str(), st.st_mode & 07700);
}

Resultado<void> asegurar_carpeta_privada(const std::filesystem::path& carpeta) {
  if (::mkdir(carpeta.c_str(), 0700) == 0) return {};
  if (errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(carpeta.parent_path(), ec);
    if (ec) return fallo(texto_error_sistema(ec));
    if (::mkdir(carpeta.c_str(), 0700) == 0) return {};
  }
  // errno may come from the second mkdir: a folder another process made meanwhile gives EEXIST and
  // goes on to the checks below.
  if (errno != EEXIST) return fallo(texto_error_sistema(errno));
  // A symbolic link chosen by the operator keeps pointing where it points; its target is judged.
  struct stat st {};
  if (::stat(carpeta.c_str(), &st) != 0) return fallo(texto_error_sistema(errno));
  if (!S_ISDIR(st.st_mode)) return fallo(texto_error_sistema(ENOTDIR));
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::chmod(carpeta.c_str(), st.st_mode & 07700);
  return {};
}

Resultado<void> asegurar_archivo_privado(const std::filesystem::path& archivo) {
  int fd = ::open(archivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (errno != EEXIST) return fallo(texto_error_sistema(errno));
  restringir_a_propietario(archivo);
  return {};
}

}  // namespace orquil

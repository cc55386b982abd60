/*
 * Puts bytes on disk under a temporary name and gives them their final name only once they are
 * flushed. `ArchivoTemporal` owns the descriptor and the name: it is created, filled, closed, then
 * moved or renamed, and its destructor deletes a file that was not handed over.
 * `escribir_en_ruta_libre` runs that whole path and picks a numbered name. One shared hook,
 * guarded by a mutex, can make a step answer an errno instead of running.
 */
#include "library/archivos_seguros.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/aleatorio.hpp"
#include "core/errores_sistema.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {

// Held while the hook runs too, so a hook must not call `instalar_inyector_fallas` or
// `falla_inyectada`: this mutex is not recursive.
std::mutex g_inyector_mutex;
InyectorFallas g_inyector;

}  // namespace

void instalar_inyector_fallas(InyectorFallas f) {
  std::lock_guard lk(g_inyector_mutex);
  g_inyector = std::move(f);
}

int falla_inyectada(std::string_view paso, const std::string& ruta) {
  std::lock_guard lk(g_inyector_mutex);
  return g_inyector ? g_inyector(paso, ruta) : 0;
}

std::string texto_errno(int e) { return texto_error_sistema(e); }

Resultado<ArchivoTemporal> ArchivoTemporal::crear(const std::string& carpeta, std::string_view pista) {
  // Each attempt draws its random part again; only a name already taken leads to another attempt,
  // and eight taken names in a row answer EEXIST.
  for (int intento = 0; intento < 8; ++intento) {
    std::string ruta = (std::filesystem::path(carpeta.empty() ? "." : carpeta) /
                        // A long song name must not push the temporary name past the system's limit.
                        fmt::format(".{}.{}.orquil-tmp", primeros_caracteres(pista, 60),
                                    bytes_a_hex(bytes_aleatorios_o_vacio(6))))
                           .string();
    if (int e = falla_inyectada("crear", ruta)) return fallo(texto_errno(e));
    int fd = ::open(ruta.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return ArchivoTemporal(std::move(ruta), fd);
    if (errno != EEXIST) return fallo(texto_errno(errno));
  }
  return fallo(texto_errno(EEXIST));
}

// The source is left with descriptor -1 and marked as handed over, so its destructor neither
// closes the descriptor nor deletes the file now owned here.
ArchivoTemporal::ArchivoTemporal(ArchivoTemporal&& o) noexcept
    : ruta_(std::move(o.ruta_)), fd_(std::exchange(o.fd_, -1)), entregado_(std::exchange(o.entregado_, true)) {}

ArchivoTemporal::~ArchivoTemporal() {
  if (fd_ >= 0) ::close(fd_);
  if (!entregado_ && !ruta_.empty()) ::unlink(ruta_.c_str());
}

Resultado<void> ArchivoTemporal::escribir(std::string_view bytes) {
  if (int e = falla_inyectada("escribir", ruta_)) return fallo(texto_errno(e));
  const char* p = bytes.data();
  size_t resta = bytes.size();
  // write(2) may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from where it stopped; empty input succeeds without writing.
  while (resta > 0) {
    ssize_t w = ::write(fd_, p, resta);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fallo(texto_errno(errno));
    }
    p += w;
    resta -= size_t(w);
  }
  return {};
}

Resultado<void> ArchivoTemporal::copiar_de(const std::string& origen) {
  int in = ::open(origen.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fallo(texto_errno(errno));
  struct stat st {};
  // The mask drops the file type and keeps the permission bits: a mode of 0100644 becomes 0644.
  if (::fstat(in, &st) == 0) ::fchmod(fd_, st.st_mode & 07777);
  char trozo[1 << 16];
  Resultado<void> r;
  // A failed write ends the loop through `r`, so both failure and end of file reach the one close
  // of `in` below.
  while (r.ok()) {
    ssize_t n = ::read(in, trozo, sizeof trozo);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r = fallo(texto_errno(errno));
      break;
    }
    if (n == 0) break;
    r = escribir(std::string_view(trozo, size_t(n)));
  }
  ::close(in);
  return r;
}

Resultado<void> ArchivoTemporal::cerrar() {
  if (fd_ < 0) {
    // Closed earlier and maybe rewritten since by someone else (a tag writer): flush by name.
    fd_ = ::open(ruta_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return fallo(texto_errno(errno));
  }
  int e = falla_inyectada("cerrar", ruta_);
  // The first error is the one reported, but the descriptor is closed and forgotten either way, so
  // the destructor cannot close it twice.
  if (!e && ::fsync(fd_) != 0) e = errno;
  if (::close(fd_) != 0 && !e) e = errno;
  fd_ = -1;
  if (e) return fallo(texto_errno(e));
  return {};
}

Resultado<void> ArchivoTemporal::mover_a(const std::string& destino) {
  auto c = cerrar();
  if (!c) return c;
  auto r = mover_sin_reemplazar(ruta_, destino);
  // Set only after success; otherwise the destructor still deletes the temporary file.
  if (r) entregado_ = true;
  return r;
}

Resultado<void> ArchivoTemporal::reemplazar(const std::string& destino) {
  auto c = cerrar();
  if (!c) return c;
  if (int e = falla_inyectada("reemplazar", destino)) return fallo(texto_errno(e));
  if (::rename(ruta_.c_str(), destino.c_str()) != 0) return fallo(texto_errno(errno));
  entregado_ = true;
  sincronizar_carpeta_de(destino);
  return {};
}

Resultado<std::string> escribir_en_ruta_libre(const std::string& carpeta, const std::string& base,
                                              const std::string& extension, std::string_view bytes) {
  auto tmp = ArchivoTemporal::crear(carpeta, base + "." + extension);
  if (!tmp) return fallo(tmp.error());
  if (auto w = tmp->escribir(bytes); !w) return fallo(w.error());
  if (auto w = tmp->cerrar(); !w) return fallo(w.error());
  const std::filesystem::path dir(carpeta.empty() ? "." : carpeta);
  // A taken name moves on to the next number: with "Tema.mp3" present, the second round tries
  // "Tema 2.mp3". Another error ends the search.
  for (int64_t n = 1;; ++n) {
    std::string ruta =
        (dir / (n == 1 ? fmt::format("{}.{}", base, extension) : fmt::format("{} {}.{}", base, n, extension))).string();
    int e = falla_inyectada("reservar", ruta);
    int fd = e ? -1 : ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (!e) e = errno;
      if (e == EEXIST) continue;
      return fallo(texto_errno(e));
    }
    ::close(fd);
    // The reserved name is ours alone: the finished file replaces the empty one in one step.
    if (auto r = tmp->reemplazar(ruta); !r) {
      ::unlink(ruta.c_str());
      return fallo(r.error());
    }
    return ruta;
  }
}

Resultado<void> mover_sin_reemplazar(const std::string& de, const std::string& a) {
  if (int e = falla_inyectada("mover", a)) return fallo(texto_errno(e));
  if (::renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, a.c_str(), RENAME_NOREPLACE) != 0) {
    // Only these two errors are taken as the flag or the call not being supported; an existing
    // target gives EEXIST and fails here.
    if (errno != EINVAL && errno != ENOSYS) return fallo(texto_errno(errno));
    // File systems without RENAME_NOREPLACE: a hard link also refuses an existing name.
    if (::link(de.c_str(), a.c_str()) != 0) return fallo(texto_errno(errno));
    ::unlink(de.c_str());
  }
  sincronizar_carpeta_de(a);
  return {};
}

// A folder that cannot be opened or flushed is passed over without an error; the rename done
// before it stands.
void sincronizar_carpeta_de(const std::string& ruta) {
  auto carpeta = std::filesystem::path(ruta).parent_path();
  int fd = ::open(carpeta.empty() ? "." : carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace orquil

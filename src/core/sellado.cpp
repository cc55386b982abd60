/*
 * Encrypts secrets under a key kept in its own file and turns them into tagged text. Sealing, and
 * opening a sealed form, goes through clave_del_proceso, which loads or creates the key file on
 * first use and gives later callers the same result; sellar_con_clave and abrir_con_clave then do
 * the cryptography. The text functions add or strip the outer prefix, and the row functions above
 * them read and write settings, upgrading unsealed values as they are read. A secret that cannot
 * be sealed yields an error text, one that cannot be opened yields no value.
 */
#include "core/sellado.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/actualizacion.hpp"
#include "core/base.hpp"
#include "core/codificacion.hpp"
#include "core/errores_sistema.hpp"
#include "core/rutinas.hpp"

namespace orquil {

namespace {

constexpr std::string_view kEtiquetaSodium = "sodium:";
constexpr std::string_view kEtiquetaRaw = "raw:";
// Authenticated with each secret but not stored beside it. Sealing and opening must use the same
// bytes, so changing this text makes the secrets already stored fail to open.
constexpr std::string_view kDatosAsociados = "orquil-sellada-v1";
constexpr const char* kNombreArchivo = "clave-sellado";
constexpr size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kEtiquetaAead = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The key buffer is handed to libsodium without a length, so its size has to match the cipher's at
// compile time.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == ClaveSellado::kBytes);

// substr clamps to the length of `s`, so a text shorter than the prefix compares unequal instead
// of throwing.
bool empieza(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor number twice, and by the second time it might belong to
  // another file.
  Descriptor(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Loops because read may return fewer bytes than asked. A signal only repeats the call; end of
// file before `n` bytes counts as failure, so a partly filled buffer is never reported as read.
bool leer_todo(int fd, unsigned char* destino, size_t n) {
  size_t hecho = 0;
  while (hecho < n) {
    ssize_t r = ::read(fd, destino + hecho, n - hecho);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    hecho += static_cast<size_t>(r);
  }
  return true;
}

bool escribir_todo(int fd, const unsigned char* datos, size_t n) {
  size_t hecho = 0;
  while (hecho < n) {
    ssize_t r = ::write(fd, datos + hecho, n - hecho);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    hecho += static_cast<size_t>(r);
  }
  return true;
}

std::string texto_errno(int e) { return texto_error_sistema(e); }

std::string rechazo(const std::filesystem::path& ruta, const std::string& problema) {
  return fmt::format("La clave de sellado {} no se puede usar: {}", ruta.string(), problema);
}

// Only NoExiste lets the caller create a key. Rechazada must stay separate from it, since a file
// that is there but unusable has to be reported and not replaced.
enum class LecturaClave { Leida, NoExiste, Rechazada };

// Opens the key file without following a link and checks it before trusting a byte of it.
LecturaClave leer_archivo_clave(const std::filesystem::path& ruta, ClaveSellado& clave, std::string& problema) {
  // O_NONBLOCK keeps the open from hanging when the name is a FIFO, which the regular-file check
  // then refuses. With O_NOFOLLOW a symbolic link in the last component fails with ELOOP.
  Descriptor fd(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return LecturaClave::NoExiste;
    problema = errno == ELOOP ? "es un enlace simbólico" : texto_errno(errno);
    return LecturaClave::Rechazada;
  }
  // The checks use fstat on the open descriptor, not the path, so they describe the very file that
  // is read below even if the name is changed meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    problema = texto_errno(errno);
    return LecturaClave::Rechazada;
  }
  if (!S_ISREG(st.st_mode)) {
    problema = "no es un archivo normal";
    return LecturaClave::Rechazada;
  }
  if (st.st_uid != ::geteuid()) {
    problema = "pertenece a otro usuario";
    return LecturaClave::Rechazada;
  }
  // Any permission bit for group or others refuses the file: 0640 & 077 is 040, so it is rejected,
  // while 0600 & 077 is 0.
  if ((st.st_mode & 077) != 0) {
    problema = fmt::format("otros usuarios pueden leerla (permisos {:o}; deben ser 600)", st.st_mode & 0777);
    return LecturaClave::Rechazada;
  }
  if (st.st_size != static_cast<off_t>(ClaveSellado::kBytes)) {
    problema = fmt::format("mide {} bytes en lugar de {}", static_cast<long long>(st.st_size), ClaveSellado::kBytes);
    return LecturaClave::Rechazada;
  }
  if (!clave.bytes()) {
    problema = "no hay memoria protegida para la clave";
    return LecturaClave::Rechazada;
  }
  if (!leer_todo(fd.get(), clave.bytes(), ClaveSellado::kBytes)) {
    problema = "no se pudo leer";
    return LecturaClave::Rechazada;
  }
  return LecturaClave::Leida;
}

// Writes a new key under a temporary name and links it to the final name, so the name only ever
// holds a complete, synced key and an existing file is never replaced (link refuses EEXIST).
// Answers true when our key won, false when another writer's is already there.
Resultado<bool> crear_archivo_clave(const std::filesystem::path& carpeta, const std::filesystem::path& ruta) {
  // randombytes_buf needs an initialised library. sodium_init may be called repeatedly: it gives 1
  // when already done, and only a negative value is a failure.
  if (sodium_init() < 0) return fallo("No se pudieron obtener bytes aleatorios del sistema");
  std::string plantilla = (carpeta / ".clave-sellado-XXXXXX").string();
  int crudo = ::mkstemp(plantilla.data());
  if (crudo < 0) return fallo(rechazo(ruta, "no se pudo crear: " + texto_errno(errno)));
  Descriptor fd(crudo);
  // Removes the temporary name on every way out, success included: after link the final name
  // refers to the same file, so the key stays. Declared after mkstemp has filled in the template,
  // because it copies the real name.
  struct Borrar {
    std::string r;
    ~Borrar() { ::unlink(r.c_str()); }
  } borrar{plantilla};
  ::fchmod(fd.get(), 0600);
  ClaveSellado nueva;
  if (!nueva.bytes()) return fallo(rechazo(ruta, "no hay memoria protegida para la clave"));
  randombytes_buf(nueva.bytes(), ClaveSellado::kBytes);
  // The sync has to come before link; otherwise a crash could leave the final name pointing at a
  // file whose bytes never reached the disk.
  if (!escribir_todo(fd.get(), nueva.bytes(), ClaveSellado::kBytes) || ::fsync(fd.get()) != 0)
    return fallo(rechazo(ruta, "no se pudo escribir: " + texto_errno(errno)));
  if (::link(plantilla.c_str(), ruta.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return fallo(rechazo(ruta, "no se pudo crear: " + texto_errno(errno)));
  }
  // Syncing the file does not cover its entry in the folder, so the folder is synced too. This
  // step is best effort: the key counts as created even if the folder cannot be opened.
  Descriptor dir(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

// Only the last folder gets mode 0700; missing parents are made with default permissions, and a
// folder already present keeps its own. EEXIST is accepted because another process may create it
// between the check and mkdir.
Resultado<void> asegurar_carpeta(const std::filesystem::path& carpeta) {
  std::error_code ec;
  if (std::filesystem::is_directory(carpeta, ec)) return {};
  std::filesystem::create_directories(carpeta.parent_path(), ec);
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST)
    return fallo(fmt::format("No se pudo crear la carpeta {}: {}", carpeta.string(), texto_errno(errno)));
  return {};
}

}  // namespace

// When libsodium cannot start or has no guarded memory left, p_ stays null. Every user of the key
// tests bytes() for that before touching it.
ClaveSellado::ClaveSellado() {
  if (sodium_init() >= 0) p_ = static_cast<unsigned char*>(sodium_malloc(kBytes));
}
ClaveSellado::ClaveSellado(ClaveSellado&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
// Frees the key held so far before taking the other's, and leaves the source null so its
// destructor frees nothing. The self check prevents freeing the very buffer being kept.
ClaveSellado& ClaveSellado::operator=(ClaveSellado&& o) noexcept {
  if (this != &o) {
    if (p_) sodium_free(p_);
    p_ = std::exchange(o.p_, nullptr);
  }
  return *this;
}
ClaveSellado::~ClaveSellado() {
  if (p_) sodium_free(p_);
}

std::filesystem::path carpeta_clave_sellado() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative value is ignored like an unset one, since it would make the key's place depend on
  // the working directory. With HOME missing or empty too, the base becomes /.config.
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/") / ".config";
  }
  return base / "com.talleresondia.orquil";
}

// After creating a file, the key is always read back through leer_archivo_clave and not taken from
// memory, so winner and loser of a race pass the same checks and end with the bytes on disk. A
// refused file returns at once and never reaches creation.
Resultado<ClaveSellado> cargar_o_crear_clave(const std::filesystem::path& carpeta) {
  auto c = asegurar_carpeta(carpeta);
  if (!c) return fallo(c.error());
  const auto ruta = carpeta / kNombreArchivo;
  // Two rounds at most: a lost creation race is followed by reading the winner's key.
  for (int intento = 0; intento < 2; ++intento) {
    ClaveSellado clave;
    std::string problema;
    switch (leer_archivo_clave(ruta, clave, problema)) {
      case LecturaClave::Leida:
        return clave;
      case LecturaClave::Rechazada:
        return fallo(rechazo(ruta, problema));
      case LecturaClave::NoExiste:
        break;
    }
    auto creada = crear_archivo_clave(carpeta, ruta);
    if (!creada) return fallo(creada.error());
  }
  // Reached when the file was missing at both reads. An empty `problema` means it is missing yet
  // again, as NoExiste sets no text.
  ClaveSellado clave;
  std::string problema;
  if (leer_archivo_clave(ruta, clave, problema) == LecturaClave::Leida) return clave;
  return fallo(rechazo(ruta, problema.empty() ? "desapareció mientras se creaba" : problema));
}

const Resultado<ClaveSellado>& clave_del_proceso() {
  static std::once_flag una_vez;
  static std::unique_ptr<Resultado<ClaveSellado>> clave;
  // Concurrent first callers wait here until one has finished loading. A failure is kept as well,
  // so repairing the key file takes effect only after a restart.
  std::call_once(una_vez, [] {
    clave = std::make_unique<Resultado<ClaveSellado>>(cargar_o_crear_clave(carpeta_clave_sellado()));
    if (!clave->ok())
      std::fprintf(stderr, "[ORQUIL] %s. Los secretos guardados no se pueden abrir ni guardar.\n",
                   clave->error().c_str());
  });
  return *clave;
}

Resultado<std::string> sellar_con_clave(const ClaveSellado& clave, std::string_view secreto) {
  // Non-null bytes also prove that sodium_init succeeded, which the random nonce below relies on.
  if (!clave.bytes()) return fallo("No hay clave de sellado");
  // Layout is nonce, ciphertext, tag. A 10-byte secret takes 24 + 10 + 16 = 50 bytes before
  // encoding.
  std::string salida(kNonce + secreto.size() + kEtiquetaAead, '\0');
  auto* p = reinterpret_cast<unsigned char*>(salida.data());
  // A fresh nonce for each call: reusing one under the same key would break the cipher's
  // protection. It also makes equal secrets seal to different texts.
  randombytes_buf(p, kNonce);
  unsigned long long largo = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      p + kNonce, &largo, reinterpret_cast<const unsigned char*>(secreto.data()), secreto.size(),
      reinterpret_cast<const unsigned char*>(kDatosAsociados.data()), kDatosAsociados.size(), nullptr, p,
      clave.bytes());
  // `largo` counts ciphertext plus tag, so the size does not grow and `p` stays valid for the
  // encoding below.
  salida.resize(kNonce + largo);
  std::string texto = std::string(kEtiquetaSodium) +
                      codificar_base64url(std::string_view(reinterpret_cast<const char*>(p), salida.size()));
  sodium_memzero(salida.data(), salida.size());
  return texto;
}

std::optional<std::string> abrir_con_clave(const ClaveSellado* clave, std::string_view interno) {
  if (empieza(interno, kEtiquetaRaw)) {
    auto b = decodificar_base64url(interno.substr(kEtiquetaRaw.size()));
    if (!b) return std::nullopt;
    return std::move(*b);
  }
  if (!empieza(interno, kEtiquetaSodium) || !clave || !clave->bytes()) return std::nullopt;
  auto b = decodificar_base64url(interno.substr(kEtiquetaSodium.size()));
  // Shorter input would make the unsigned subtraction below wrap round. Exactly 40 bytes is valid
  // and opens to an empty secret.
  if (!b || b->size() < kNonce + kEtiquetaAead) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(b->data());
  std::string plano(b->size() - kNonce - kEtiquetaAead, '\0');
  unsigned long long largo = 0;
  // Nonzero means the tag did not verify: another key, or an altered nonce, ciphertext or
  // associated data. No part of the text is returned then.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plano.data()), &largo, nullptr, p + kNonce, b->size() - kNonce,
          reinterpret_cast<const unsigned char*>(kDatosAsociados.data()), kDatosAsociados.size(), p,
          clave->bytes()) != 0)
    return std::nullopt;
  plano.resize(largo);
  return plano;
}

Resultado<std::string> sellar_valor(std::string_view secreto) {
  const auto& clave = clave_del_proceso();
  if (!clave) return fallo("No se pudo guardar el secreto de forma segura. " + clave.error() + ".");
  return sellar_con_clave(*clave, secreto);
}

std::optional<std::string> abrir_valor_sellado(std::string_view interno) {
  // "raw:" needs no key, so a refused key file does not hide those values.
  if (empieza(interno, kEtiquetaRaw)) return abrir_con_clave(nullptr, interno);
  // Unknown forms leave before clave_del_proceso, which could otherwise create a key file just to
  // reject them.
  if (!empieza(interno, kEtiquetaSodium)) return std::nullopt;
  const auto& clave = clave_del_proceso();
  return abrir_con_clave(clave ? &*clave : nullptr, interno);
}

Resultado<std::string> sellar_texto(std::string_view secreto) {
  auto interno = sellar_valor(secreto);
  if (!interno) return interno;
  return std::string(kPrefijoSellada) + *interno;
}

std::optional<std::string> abrir_texto_sellado(std::string_view valor) {
  if (!empieza(valor, kPrefijoSellada)) return std::nullopt;
  auto plano = abrir_valor_sellado(valor.substr(kPrefijoSellada.size()));
  // The opened bytes may be arbitrary, so they are checked before being passed on as text.
  if (!plano || !es_utf8_valido(*plano)) return std::nullopt;
  return plano;
}

Resultado<void> guardar_clave_sellada(Bd& bd, const std::string& clave, std::string_view valor) {
  std::string guardado;
  // An empty value is stored as an empty row without needing the key, and leer_clave_sellada reads
  // it as absent. Sealing comes before the database is touched, so without a key the old row
  // survives.
  if (!valor.empty()) {
    auto s = sellar_texto(valor);
    if (!s) return fallo(s.error());
    guardado = std::move(*s);
  }
  // The old row's bytes (a plain or differently sealed secret) must not linger in free pages.
  return capturar_bd([&] {
    BorradoSeguro borrado(bd);
    guardar_config(bd, clave, guardado);
  });
}

// Re-sealing is a side effect whose result is ignored: the caller gets the text even if saving
// failed. A prefixed value that does not open is left in the row unchanged, so it can be read
// again once the right key is back.
std::optional<std::string> leer_clave_sellada(Bd& bd, const std::string& clave) {
  std::optional<std::string> valor;
  try {
    valor = leer_config(bd, clave);
  } catch (const ErrorBd&) {
    return std::nullopt;
  }
  if (!valor || recortar_espacios(*valor).empty()) return std::nullopt;
  std::optional<std::string> texto;
  if (empieza(*valor, kPrefijoSellada)) {
    std::string_view interno = std::string_view(*valor).substr(kPrefijoSellada.size());
    texto = abrir_texto_sellado(*valor);
    // A value only encoded, never sealed, is sealed now that it has been read.
    if (texto && empieza(interno, kEtiquetaRaw) && !recortar_espacios(*texto).empty())
      (void)guardar_clave_sellada(bd, clave, *texto);
  } else {
    // A plain value of an older version: sealed on first read; when that fails it stays as it was.
    texto = recortar_espacios(*valor);
    (void)guardar_clave_sellada(bd, clave, *texto);
  }
  if (!texto || recortar_espacios(*texto).empty()) return std::nullopt;
  return texto;
}

}  // namespace orquil

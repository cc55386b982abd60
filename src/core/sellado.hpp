#pragma once
// Secrets at rest (AI keys, the voice key, the installation token, stream passwords, the panel
// token). A stored secret is "sellada:" followed by an inner form naming its protection:
//   "sodium:" + URL-safe base64 (no padding) of nonce(24) ‖ XChaCha20-Poly1305 ciphertext,
//             associated data "orquil-sellada-v1", under a 32-byte master key;
//   "raw:"    + URL-safe base64 of the plain text (older databases; read, never written);
//   "dpapi:"  + … (made by the Windows build; cannot be opened here, reads as absent).
// The master key lives in the user's config folder, never beside orquil.db, so a copied database
// opens no secret. It is created once and never replaced: a damaged or foreign key file is refused
// and reported, because regenerating it would silently orphan every stored secret.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/bd.hpp"
#include "core/resultado.hpp"

namespace orquil {

inline constexpr std::string_view kPrefijoSellada = "sellada:";

// 32 bytes in libsodium's guarded memory; move-only.
class ClaveSellado {
 public:
  static constexpr size_t kBytes = 32;
  ClaveSellado();  // allocates; bytes() is null when the allocation failed
  ClaveSellado(ClaveSellado&&) noexcept;
  ClaveSellado& operator=(ClaveSellado&&) noexcept;
  ClaveSellado(const ClaveSellado&) = delete;
  ~ClaveSellado();
  unsigned char* bytes() { return p_; }
  const unsigned char* bytes() const { return p_; }

 private:
  unsigned char* p_ = nullptr;
};

// $XDG_CONFIG_HOME/com.talleresondia.orquil (or $HOME/.config/… when the variable is unset or
// not absolute). Read at each call.
std::filesystem::path carpeta_clave_sellado();

// Loads the key file `clave-sellado` of `carpeta`, creating the folder (0700) and the file (0600)
// when they are missing. Two processes or threads creating it at once end with the same key.
// A file that is not a regular file owned by us, is open to others or is not exactly 32 bytes is
// refused with a Spanish text and left untouched.
Resultado<ClaveSellado> cargar_o_crear_clave(const std::filesystem::path& carpeta);

// The process's key, loaded once from carpeta_clave_sellado(); a failure is reported once on
// standard error and kept for the life of the process.
const Resultado<ClaveSellado>& clave_del_proceso();

// Inner forms with an explicit key (what the process-wide functions below use).
Resultado<std::string> sellar_con_clave(const ClaveSellado& clave, std::string_view secreto);
std::optional<std::string> abrir_con_clave(const ClaveSellado* clave, std::string_view interno);

// The inner form ("sodium:…") of a secret, or a Spanish text when the key cannot be had.
Resultado<std::string> sellar_valor(std::string_view secreto);
// The bytes of an inner form ("sodium:…" or "raw:…"); absent for anything that does not open.
std::optional<std::string> abrir_valor_sellado(std::string_view interno);

// Whole stored texts ("sellada:" + inner form), for secrets kept inside settings documents.
Resultado<std::string> sellar_texto(std::string_view secreto);
// The UTF-8 text of a "sellada:…" value; absent when it does not open or is not UTF-8.
std::optional<std::string> abrir_texto_sellado(std::string_view valor);

// Settings rows holding one secret each. Saving an empty value deletes the secret; reading never
// fails (every problem reads as absent) and re-seals plain and "raw:" values it finds.
Resultado<void> guardar_clave_sellada(Bd& bd, const std::string& clave, std::string_view valor);
std::optional<std::string> leer_clave_sellada(Bd& bd, const std::string& clave);

}  // namespace orquil

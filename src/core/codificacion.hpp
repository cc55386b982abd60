#pragma once
// Base64 in both alphabets, over libsodium, for every subsystem that carries bytes inside text.
#include <optional>
#include <string>
#include <string_view>

#include "core/resultado.hpp"

namespace orquil {

// Standard alphabet, with padding.
std::string codificar_base64(std::string_view bytes);
// Standard alphabet with the padding where the standard puts it; anything else gives nothing.
std::optional<std::string> decodificar_base64_estandar(std::string_view texto);

// URL-safe alphabet, without padding.
std::string codificar_base64url(std::string_view bytes);
// Strict URL-safe base64: optional canonical padding, zero unused bits, nothing else allowed
// (surrounding white space is trimmed first).
Resultado<std::string> decodificar_base64url(std::string_view texto);

}  // namespace orquil

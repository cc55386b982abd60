#pragma once
// Text helpers of the library: Unicode lower-casing (ICU), file stems. Trimming is core's
// recortar_espacios.
#include <optional>
#include <string>
#include <string_view>

#include "core/rutinas.hpp"

namespace orquil {

// The full Unicode lower-case form (one character may become several; a final capital sigma
// becomes the final small sigma). ASCII-only texts take a fast path with the same result.
std::string minusculas_unicode(std::string_view s);

// The last component of a '/'-separated path without its last extension; a name that starts with
// its only dot stays whole. None when the path has no last component ("", "/", "..").
std::optional<std::string> raiz_nombre(std::string_view ruta);

// The last component of a '/'-separated path (trailing separators ignored), or empty.
std::string nombre_archivo(std::string_view ruta);

}  // namespace orquil

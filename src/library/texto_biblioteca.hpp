#pragma once
// Text helpers of the library: file stems, UTF-8 checks. Trimming and lower-casing are core's
// recortar_espacios and minusculas_unicode.
#include <optional>
#include <string>
#include <string_view>

#include "core/rutinas.hpp"

namespace orquil {

// The last component of a '/'-separated path without its last extension; a name that starts with
// its only dot stays whole. None when the path has no last component ("", "/", "..").
std::optional<std::string> raiz_nombre(std::string_view ruta);

// The last component of a '/'-separated path (trailing separators ignored), or empty.
std::string nombre_archivo(std::string_view ruta);

}  // namespace orquil

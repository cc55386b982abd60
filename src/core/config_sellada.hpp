#pragma once
// Secrets kept inside two of the page's settings documents: each account's `clave` in
// `streaming_config` (a list of accounts, or the older single account) and the `token` of
// `kadu_sesion`. They are sealed on the way to the disk and opened on the way back, so the page
// reads the very document it wrote and the disk never holds them in the clear.
#include <string>
#include <string_view>

#include "core/resultado.hpp"

namespace orquil {

bool documento_con_secretos(std::string_view clave);

// The document with its secrets sealed. A document that is not JSON has no field to seal and is
// kept as it is; without a usable key the answer is the sealing module's text (never clear text).
Resultado<std::string> sellar_secretos_documento(std::string_view clave, const std::string& valor);

// The document with its secrets opened. A sealed value that does not open (damaged, another key)
// and one sealed on Windows read as ""; a plain value stored before sealing existed reads as is.
std::string abrir_secretos_documento(std::string_view clave, const std::string& valor);

}  // namespace orquil

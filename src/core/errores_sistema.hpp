#pragma once
// The operator reads Spanish: the system errors a file, a stream or a relay commonly meets are told
// in Spanish; any other keeps the system's own text, which still names the problem exactly.
#include <string>
#include <system_error>

namespace orquil {

// An errno value.
std::string texto_error_sistema(int codigo);
// A std::error_code of the system or generic category; any other category keeps its message.
std::string texto_error_sistema(const std::error_code& codigo);
// A getaddrinfo() result (EAI_*); EAI_SYSTEM reads errno.
std::string texto_error_nombre(int codigo);

}  // namespace orquil

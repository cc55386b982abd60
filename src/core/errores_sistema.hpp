#pragma once
// The operator reads Spanish: every system error a file, a stream, a relay or the server can meet
// is told in Spanish; one without a sentence of its own is named by its symbol (EXDEV), never by
// the system's English text.
#include <cerrno>
#include <string>
#include <system_error>

namespace orquil {

// An errno value.
std::string texto_error_sistema(int codigo);
// A std::error_code of the system or generic category; any other category keeps its message.
std::string texto_error_sistema(const std::error_code& codigo);
// Whether an errno value is the process (or the system) short of something, descriptors or memory,
// rather than anything of the file or the place it was met on.
inline bool es_falta_del_proceso(int codigo) { return codigo == EMFILE || codigo == ENFILE || codigo == ENOMEM; }
// A getaddrinfo() result (EAI_*); EAI_SYSTEM reads errno.
std::string texto_error_nombre(int codigo);

}  // namespace orquil

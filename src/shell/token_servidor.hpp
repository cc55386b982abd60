#pragma once
// The server's access token outlives a run: kept in the data folder, sealed with the station's key
// like its other secrets (a copied data folder alone gives no access), in a file only its user may
// read (0600). A page left open goes on after the program is restarted; asking for a new token
// ends every open page's access.
#include <filesystem>
#include <string>

#include "core/resultado.hpp"

namespace orquil {

inline constexpr const char* kArchivoTokenServidor = "token-servidor";

// The token kept in `carpeta_datos`, or a new one (kept for the next run) when there is none, it
// cannot be opened, or `nuevo`. When it cannot be kept (no sealing key, a folder that cannot be
// written), the new token serves this run only and the reason goes to standard error.
Resultado<std::string> token_del_servidor(const std::filesystem::path& carpeta_datos, bool nuevo);

}  // namespace orquil

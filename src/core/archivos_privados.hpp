#pragma once
// The data folder holds the station's database (PIN hashes, the play history, sealed secrets):
// only its owner may read it. Everything the program creates there is made private the same way.
#include <filesystem>

#include "core/resultado.hpp"

namespace orquil {

// Creates the folder (and any missing parents, with the usual modes) as 0700. A folder that
// already exists and belongs to this user loses any access of group and others (a folder made by
// an older version was 0755); a folder of another user is left as it is.
Resultado<void> asegurar_carpeta_privada(const std::filesystem::path& carpeta);

// Creates the file empty as 0600 when it is missing; an existing file of this user loses any
// access of group and others. Nothing happens to a file of another user.
Resultado<void> asegurar_archivo_privado(const std::filesystem::path& archivo);

// Only tightens: an existing file of this user loses any access of group and others; a missing
// one is left missing.
void restringir_a_propietario(const std::filesystem::path& ruta);

}  // namespace orquil

#pragma once
// The update check: a signed reply from the maker's service says whether a newer version exists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

// Ed25519 check of `firma` over the bytes of `datos` as received, with the public key text;
// answers the JSON value that `datos` encodes, or nothing when anything fails.
std::optional<json> verificar_firma(std::string_view clave, std::string_view datos, std::string_view firma);

// "v0.10.1-beta" -> {0, 10, 1}: at most three numbers; a piece that is not a number counts as 0.
std::vector<uint64_t> partes_de_version(std::string_view version);
bool es_version_mas_nueva(std::string_view ofrecida, std::string_view actual);

// The service's base address and public key: build settings, overridden by the environment
// (ORQUIL_ACTUALIZACION_URL, ORQUIL_ACTUALIZACION_CLAVE) for tests and staging.
std::string direccion_actualizaciones();
std::string clave_actualizaciones();

}  // namespace orquil

#pragma once
// Random bytes come only from libsodium; when they cannot be had the caller fails (there is no
// clock-seeded fallback).
#include <string>

#include "core/resultado.hpp"

namespace orquil {

Resultado<std::string> generar_bytes_aleatorios(size_t n);
// For names of temporary files only, where uniqueness is also enforced by exclusive create.
std::string bytes_aleatorios_o_vacio(size_t n);

}  // namespace orquil

#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "core/bd.hpp"
#include "core/resultado.hpp"

namespace orquil {

class Contexto;

// Opens a fresh connection to orquil.db in the data folder (created when missing), brings the
// schema up to date with every folder's steps and runs their adjustments (core/esquema.hpp). The
// caller closes it when done.
Resultado<Bd> abrir_base(const Contexto& ctx);
Resultado<Bd> abrir_base(const std::filesystem::path& carpeta_datos);

// The orderly stop's last step with orquil.db (see cerrar_conexiones): every connection closed,
// those at work given up to `espera`, and no journal with data left beside the file.
void cerrar_base(const std::filesystem::path& carpeta_datos, std::chrono::milliseconds espera);

// Settings rows: absent key gives no value; saving inserts or replaces.
std::optional<std::string> leer_config(Bd& bd, const std::string& clave);
void guardar_config(Bd& bd, const std::string& clave, const std::string& valor);

}  // namespace orquil

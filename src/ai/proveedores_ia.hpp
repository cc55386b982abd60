#pragma once
// The AI providers the program knows, the operator's choice among them and their model lists.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bd.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

enum class EstiloIA { Anthropic, OpenAI, Credito };

struct ProveedorIA {
  std::string_view id;
  std::string_view nombre;
  EstiloIA estilo;
  std::string_view direccion;  // built-in base address, path included; empty when none
  const char* variable;        // environment variable that may replace it (tests, staging), or null
};

// The nine providers, in the order the page lists them.
const std::array<ProveedorIA, 9>& proveedores_ia();
const ProveedorIA* buscar_proveedor_ia(std::string_view id);
// The row's base address, or its environment override when that is https or loopback http.
std::string direccion_por_defecto(const ProveedorIA& p);

struct ConfigProveedorIA {
  std::string id;
  std::string nombre;
  std::string modelo;
  std::string url;                    // without a trailing "/"
  std::optional<std::string> clave;  // the API key as stored, absent when none
};

// The current choice, resolved; never fails (unreadable settings give "anthropic").
ConfigProveedorIA leer_proveedor_ia(Bd& bd);
bool es_proveedor_sin_clave(std::string_view id);

struct ModeloYContextoIA {
  std::string modelo;    // the Claude model of "anthropic" and "talleresondia"
  std::string contexto;  // the station description prefix of every prompt, or empty
};
ModeloYContextoIA leer_modelo_y_contexto_ia(Bd& bd);

std::string armar_nombre_clave_api(std::string_view id);
bool tiene_clave_guardada(Bd& bd, std::string_view id);
std::vector<std::string> listar_modelos_credito();
std::optional<std::string> leer_id_modelo(const json& entrada);

// The model ids a provider offers (sorted, without repeats). Opens and closes the database
// before the request.
Resultado<std::vector<std::string>> listar_modelos_ia(const std::filesystem::path& carpeta_datos,
                                                      const std::string& proveedor, const std::string& url,
                                                      std::chrono::milliseconds total = std::chrono::seconds(20));

}  // namespace orquil

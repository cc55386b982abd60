#pragma once
// The maker's prepaid AI and voice credit: one request kind ("texto", "voz", "saldo") with its JSON
// body, sent as POST {ORQUIL_CREDITO_URL}/ia with the installation's token, answered by an object
// whose `resultado` code says what happened.
#include <chrono>
#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

// Settings key of the installation token (sealed; written only by guardar_token_credito).
inline constexpr const char* kClaveTokenCredito = "credito_token";

struct OpcionesCredito {
  std::chrono::milliseconds conexion{10'000};
  std::chrono::milliseconds total{120'000};
};

// Whether this build (or the environment) names an address for the maker's service.
bool servicio_credito_configurado();

// The reply object when `resultado` is "ok", else the operator's text for its code.
Resultado<json> llamar_servicio_credito(const std::filesystem::path& carpeta_datos, const std::string& tipo,
                                        const json& cuerpo, const OpcionesCredito& opciones = {});

// The meaning of a reply's `resultado` (white space around the code ignored).
Resultado<json> interpretar_respuesta_credito(json respuesta);

// The `costo` of a reply in US$: 0 when missing, not a number or negative (a negative charge must
// never lower the spending totals that the caps test).
double costo_de_respuesta_credito(const json& respuesta);

}  // namespace orquil

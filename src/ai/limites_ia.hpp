#pragma once
// Spending caps and prices of the AI requests, and the usage totals of the local day and month.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/bd.hpp"
#include "core/json.hpp"

namespace orquil {

struct PrecioModelo {
  double entrada = 0;  // US$ per million input tokens
  double salida = 0;   // US$ per million output tokens
};

struct LimitesIA {
  double dolares_dia = 1.0;
  double dolares_mes = 20.0;
  uint32_t pedidos_dia = 300;
  double aviso = 80.0;
  std::map<std::string, PrecioModelo> precios;
};

// The `ia_limites` document. Anything doubtful (not JSON, a member of the wrong type or given
// twice, a price without both members) gives all the defaults at once: half-read limits could
// silently lift a cap the operator set.
LimitesIA limites_desde_texto(std::string_view texto);
LimitesIA leer_limites_ia(Bd& bd);

// The operator's price when it has one above zero, else the built-in price of the Claude models.
std::optional<PrecioModelo> buscar_precio_modelo(const LimitesIA& limites, const std::string& modelo);

// Above this a reply's cost is no real charge: it counts as reaching the day's and the month's caps.
inline constexpr double kCostoAbsurdo = 1'000'000.0;
// A reply's cost as its usage row keeps it: a negative one counts 0, one that is not a number
// counts as infinite, so a misbehaving service can never make spending free.
double costo_a_anotar(double costo);

struct GastoIA {
  double hoy = 0;
  double mes = 0;
  uint32_t pedidos_hoy = 0;
  int64_t tokens_hoy = 0;
  double tope_dia = 0;
  double tope_mes = 0;
  uint32_t tope_pedidos = 0;
  double aviso = 80;
  std::string proveedor;
  std::string nombre_proveedor;
  std::string modelo;
  bool con_precio = false;
  bool tiene_clave = false;
};

json a_json(const GastoIA& g);

// Never fails: a failed sum counts as no usage.
GastoIA calcular_gasto_ia(Bd& bd, int64_t ahora_ms);

struct InicioDiaYMes {
  int64_t dia_ms;
  int64_t mes_ms;
};
// Unix milliseconds of the start of the local day and month that hold `ahora_ms`.
InicioDiaYMes calcular_inicio_dia_y_mes(int64_t ahora_ms);
InicioDiaYMes calcular_inicio_dia_y_mes(int64_t ahora_ms, int desfase_min);

}  // namespace orquil

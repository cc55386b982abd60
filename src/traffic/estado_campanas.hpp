#pragma once
// Each campaign's progress against its contract, from the play history and today's running order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"
#include "traffic/registros_comerciales.hpp"

namespace orquil {

struct EstadoCampana {
  Campana campana;
  std::string cliente;
  int64_t emitidas = 0;
  int64_t emitidas_hoy = 0;
  int64_t programadas_hoy = 0;  // running-order rows still to come today
  std::optional<int64_t> faltan;
  int64_t dias_restantes = 0;
  std::optional<double> por_dia_necesarias;
  std::string estado;
  std::string aviso;
};

// Every campaign, in the campaigns' list order, at the instant `ahora` (Unix ms) seen from a clock
// `offset_min` minutes east of UTC. Reads only.
Resultado<std::vector<EstadoCampana>> calcular_estado_campanas(Bd& bd, int64_t offset_min, int64_t ahora);

json serializar_campanas(const std::vector<EstadoCampana>& lista);

// "2025-09-30" -> "30 sep 2025"; a text that is not such a date comes back unchanged.
std::string texto_fecha_corta(const std::string& fecha);

}  // namespace orquil

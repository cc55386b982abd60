#pragma once
// The break builder: fills a commercial break from its template with the campaigns that need it
// most, one per client, each continuing the rotation of its spots. Used by the final-log generator
// (one context per generation, lent to each break in turn) and by armar_cortes_hoy.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bd.hpp"
#include "core/resultado.hpp"
#include "log/cancion_log.hpp"
#include "log/log_final.hpp"
#include "traffic/contexto_comercial.hpp"

namespace orquil {

struct ResultadoCorte {
  std::vector<ItemLog> items;     // in air order
  std::optional<std::string> aviso;  // only when no spot was chosen, and then `items` is empty
};

// One break of template `plantilla_id` on `fecha` starting `inicio_seg` seconds after midnight;
// every item carries `hora` as its block and `clock` as its clock. Raises the context's counters
// and rotation by each spot placed. Never fails: problems come back as the warning.
ResultadoCorte llenar_corte(ContextoComercial& ctx, const CancionesLog& canciones, int64_t plantilla_id,
                            const std::string& fecha, int64_t inicio_seg, int64_t hora, const std::string& clock);

// One break per start time, in the order given, block = start / 3600, no clock name; warnings dropped.
std::vector<std::vector<ItemLog>> armar_cortes(ContextoComercial& ctx, const CancionesLog& canciones,
                                               int64_t plantilla_id, const std::string& fecha,
                                               const std::vector<int64_t>& inicios);

// Today's breaks at the given start times (ascending; repeated times build a break each) at the
// instant `ahora` seen from `offset_min` minutes east of UTC: the spots already waiting later in
// today's running order count as placed.
Resultado<std::vector<std::vector<ItemLog>>> armar_cortes_hoy(Bd& bd, int64_t plantilla_id,
                                                              std::vector<int64_t> inicios, int64_t offset_min,
                                                              int64_t ahora);

}  // namespace orquil

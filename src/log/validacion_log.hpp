#pragma once
// Brings a final log back in line with how things stand now: times from the item order, every
// library item checked against the rotation rules at its new time, audio gone from the library,
// items cut by an event, and each hour's length, lateness and overrun.
#include <cstdint>
#include <vector>

#include "core/bd.hpp"
#include "core/resultado.hpp"
#include "log/log_final.hpp"
#include "scheduling/candidatos.hpp"
#include "scheduling/emisiones_propias.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil {

class Contexto;

// Takes out of `escuchas` the plays that are the items' own airings, so a log checked while its
// day airs does not count a song that sounded in an item's place as a second play, whether it
// came early or the day runs late: the items (their `hora` already computed) matched to the plays
// as emparejar_salidas does, the day ending at midnight, or at the end of the last item when the
// log runs past it.
void quitar_emisiones_propias(ListaEscuchas& escuchas, const std::vector<ItemLog>& items, int64_t inicio_dia_ms,
                              const TablaCandidatos& candidatos);

// Changes `log` in place; on an error the caller stores nothing. `ahora` is the instant the
// recent plays are read from (the command reads the clock once).
Resultado<void> revisar_log_final(Bd& bd, LogFinal& log, int64_t offset_min, int64_t ahora);

// The same check on the rotation memory of `c` (the values a fresh load gives at `ahora`), which it
// borrows for the while: the caller must not hold it.
Resultado<void> revisar_log_final(Contexto& c, Bd& bd, LogFinal& log, int64_t offset_min, int64_t ahora);

// The same check on what the caller already holds: the candidate table at `ahora`, the recent
// plays at `ahora` under the stored `reglas`.
Resultado<void> revisar_log_final(LogFinal& log, int64_t offset_min, const TablaCandidatos& candidatos,
                                  ListaEscuchas escuchas, const ReglasRotacion& reglas);

}  // namespace orquil

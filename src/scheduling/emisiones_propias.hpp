#pragma once
// Which play of the history is a planned row's own airing. A row may start before its time (the
// automation enters early) or well after it (the day runs late); either way its play is that row's
// and no other's, so a check of the plan counts it once.
#include <cstdint>
#include <optional>
#include <vector>

#include "scheduling/candidatos.hpp"

namespace orquil {

// How long before its time the automation may start a row: a play this early is still that row's.
inline constexpr int64_t kAdelantoEntradaMs = 120000;

struct SalidaPrevista {
  int64_t cancion_id = 0;
  int64_t inicio_ms = 0;
};

// For each planned airing (same index), the instant of its own play in `escuchas`, or none. The
// plays and airings of one song are matched in time order: an airing's play is the first play of
// its song not matched yet from its start minus kAdelantoEntradaMs up to the start of the song's
// next airing, or for its last airing `fin_dia_ms`. Each play is one airing's at most and each
// airing has one play at most.
std::vector<std::optional<int64_t>> emparejar_salidas(const std::vector<SalidaPrevista>& salidas,
                                                      const ListaEscuchas& escuchas, int64_t fin_dia_ms);

}  // namespace orquil

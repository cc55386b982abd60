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
// How late after its start a play may still be an airing's own: a day hours late still counts,
// while a later play of the same song (a fill, a copy in the evening) is never an airing passed
// over in the morning.
inline constexpr int64_t kRetrasoMaximoMs = 3 * 3600000;

struct SalidaPrevista {
  int64_t cancion_id = 0;
  int64_t inicio_ms = 0;
};

// For each planned airing (same index), the instant of its own play in `escuchas`, or none. The
// plays before `fin_dia_ms` and the airings of one song are matched in time order, never crossing,
// a play no earlier than its airing's start minus kAdelantoEntradaMs (an earlier play is another
// play): of such matchings the one that matches the most plays, and of those the one whose plays
// lie nearest their airings' starts in total. However late the day runs, each play is one
// airing's at most and each airing has one play at most; an airing that never aired does not take
// the play of a later copy of its song.
std::vector<std::optional<int64_t>> emparejar_salidas(const std::vector<SalidaPrevista>& salidas,
                                                      const ListaEscuchas& escuchas, int64_t fin_dia_ms);

}  // namespace orquil

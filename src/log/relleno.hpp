#pragma once
// The fill choice of the automation: the rules' pick among the songs the page offers, leaving out
// what the running order is about to play, today's and, within the hour past midnight, tomorrow's.
#include <cstdint>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"

namespace orquil {

// How far ahead the running order's songs are kept out of a fill.
inline constexpr int64_t kVentanaRellenoS = 60 * 60;

// The songs due after `ahora` and at most `kVentanaRellenoS` later, by the local clock `offset_min`
// minutes east of UTC: a song row's song and a list row's own songs. A row is due when its time
// comes, and the engine plays a row once its time has come, so these rows have not played yet (one
// started ahead of its time is the song on air, which the caller excludes). When the hour runs past
// midnight, the next day's order is looked at up to the hour's end: the songs of tomorrow's stored
// final log, and today's rows from 00:00 unless the "Modo 24/7" load will replace them with that
// log at midnight. Read from the file at each call, so a log stored or changed since counts at once.
std::vector<int64_t> canciones_por_sonar(Bd& bd, int64_t ahora_ms, int64_t offset_min);

// `elegir_por_reglas`, on the on-air lane.
void registrar_comandos_relleno(TablaComandos& t);

}  // namespace orquil

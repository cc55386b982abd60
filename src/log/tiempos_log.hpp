#pragma once
// Times inside a final log: seconds since the local midnight of its date (they may pass 86399
// when the last hour runs past midnight; only their texts are clamped).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "log/log_final.hpp"

namespace orquil {

// Seconds of the day to HH:MM:SS, clamped to 00:00:00..23:59:59.
std::string segundos_a_hora(int64_t segundos);
// A length for the operator: "59 s", "1 min 0 s", "12 min 5 s"; the sign is dropped.
std::string texto_duracion(int64_t segundos);
// An hour of the day as the operator reads it: "12 a. m.", "11 a. m.", "12 p. m.", "11 p. m.".
std::string etiqueta_hora_12(int64_t hora);
// A length in whole seconds, halves away from zero; NaN gives 0 and huge values saturate.
int64_t segundos_redondeados(double segundos);
// An item's block: its bloque_hora clamped to 0..23.
int64_t bloque_de(const ItemLog& item);

struct TramoHora {
  int64_t inicio = 0;
  int64_t fin = 0;
};
// Hour block -> where its items start and end.
using TramosHora = std::map<int64_t, TramoHora>;

// Rewrites every item's `hora` from the list order and answers each block's span. A cutting
// event starts exactly at its time and cuts the hour before it back to that time.
TramosHora recalcular_horas_log(std::vector<ItemLog>& items);

// Rewrites the "Se corta a las …" warning of the item that sounds when a cutting event comes in,
// and marks the items of an earlier hour listed before such an event that would start at or after
// its second (the event has already ended their hour).
void marcar_cortes_por_evento(std::vector<ItemLog>& items);

}  // namespace orquil

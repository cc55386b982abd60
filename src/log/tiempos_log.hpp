#pragma once
// Times inside a final log: seconds since the local midnight of its date (they may pass 86399
// when the last hour runs past midnight; only their texts are clamped).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// The log's time calculation one item at a time: an item never starts before its hour, a cutting
// event starts exactly at its second and cuts the hour before it back to that second, any other
// fixed-time item waits for what sounds. A change can be tried on a stretch of the list with it
// without copying the list.
class RelojLog {
 public:
  RelojLog() = default;
  // Carries on after an item of block `bloque_previo` that ended at `t`.
  RelojLog(int64_t t, int64_t bloque_previo) : t_(t), previo_(bloque_previo) {}

  // Places the next item and answers where it starts.
  int64_t colocar(int64_t bloque_hora, const std::optional<int64_t>& hora_fija, std::string_view modo,
                  double duracion);
  int64_t colocar(const ItemLog& item) { return colocar(item.bloque_hora, item.hora_fija, item.modo, item.duracion); }

  // Where the list has reached: the end of the last placed item.
  int64_t t() const { return t_; }
  std::optional<int64_t> bloque_previo() const { return previo_; }
  const TramosHora& tramos() const { return tramos_; }
  TramosHora soltar_tramos() { return std::move(tramos_); }

 private:
  int64_t t_ = 0;
  std::optional<int64_t> previo_;
  TramosHora tramos_;
};

// Rewrites every item's `hora` from the list order and answers each block's span.
TramosHora recalcular_horas_log(std::vector<ItemLog>& items);

// Rewrites the "Se corta a las …" warning of the item that sounds when a cutting event comes in,
// and marks the items of an earlier hour listed before such an event that would start at or after
// its second (the event has already ended their hour).
void marcar_cortes_por_evento(std::vector<ItemLog>& items);

// Seconds of nothing before a fixed-time item that go unmarked, and that a correction may leave.
inline constexpr int64_t kHuecoMaximoSeg = 120;

// Marks the fixed-time items that have more than 2 minutes of nothing planned before them (a hole
// a hand edit or a correction left). Hours without a clock hold only their events, so their holes
// are expected and left unmarked.
void marcar_huecos_antes_de_eventos(std::vector<ItemLog>& items, const std::vector<ResumenHora>& resumen);

}  // namespace orquil

#pragma once
// Writes into the play history each start the engine makes sound, with the row it airs, at the
// instant it began: the record no longer waits for a page that may be reloaded, closed or gone.
// The engine thread only hands the start over; the write runs on a lane of its own kind of work,
// and every page hears "orquil://emision" {fila_id, timestamp} once the row is in.
#include <memory>

#include "audio/pletinas.hpp"
#include "scheduling/historial.hpp"

namespace orquil {

class Contexto;

// The history's record of a start: its date and time of day on the page's timeline and offset
// (the program's own local time when the command gave none).
NuevaEntradaHistorial entrada_de_arranque(const ArranqueMotor& a);

class EscritorEmisiones : public AnotadorArranques {
 public:
  // `ctx` outlives the writer's jobs: its runtime, which runs them, is the first thing it stops.
  explicit EscritorEmisiones(Contexto& ctx) : ctx_(ctx) {}
  void anotar(ArranqueMotor arranque) override;

 private:
  Contexto& ctx_;
};

}  // namespace orquil

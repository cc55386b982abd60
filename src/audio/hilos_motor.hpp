#pragma once
// Bodies of the two threads that live as long as their station.
#include <chrono>
#include <memory>

#include "audio/comando_motor.hpp"
#include "audio/medidor_silencio.hpp"
#include "audio/motor.hpp"
#include "core/eventos.hpp"
#include "core/llamada_hilo.hpp"
#include "core/reglas_hilos.hpp"

namespace orquil {

// The engine thread: waits for each message no longer than Motor::espera(), keeps the output alive,
// applies the message and the opens that finished. Returns when every sender of the channel is gone.
void ejecutar_motor(PiezasMotor piezas, ReceptorCanal<ComandoMotor> rx);

// Tells the silence watchdog its station has closed. The station keeps one `GuardiaVigilancia`;
// when it goes, the watchdog wakes and ends instead of looking after a meter nobody plays into.
class FinVigilancia : public LlamadaHilo {
 public:
  FinVigilancia() : LlamadaHilo(OrdenCerrojo::FinVigilancia) {}
};

class GuardiaVigilancia {
 public:
  explicit GuardiaVigilancia(std::shared_ptr<FinVigilancia> fin) : fin_(std::move(fin)) {}
  GuardiaVigilancia(const GuardiaVigilancia&) = delete;
  GuardiaVigilancia& operator=(const GuardiaVigilancia&) = delete;
  ~GuardiaVigilancia() { fin_->terminar(); }

 private:
  std::shared_ptr<FinVigilancia> fin_;
};

// The silence watchdog: revisar_silencio, each look when the one before said, until `fin`.
void vigilar_silencio(std::shared_ptr<Emisor> emisor, std::shared_ptr<MedidorSilencio> medidor,
                      std::shared_ptr<FinVigilancia> fin);

// One look at the meter: the alarm once when the quiet stretch reaches 10 s, the all-clear once
// when it is back under 1 s. Answers how long the next look may wait.
std::chrono::milliseconds revisar_silencio(MedidorSilencio& medidor, Emisor& emisor);

}  // namespace orquil

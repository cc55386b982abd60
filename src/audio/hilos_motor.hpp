#pragma once
// Bodies of the two threads that live for the whole process.
#include <chrono>
#include <memory>

#include "audio/comando_motor.hpp"
#include "audio/medidor_silencio.hpp"
#include "audio/motor.hpp"
#include "core/eventos.hpp"

namespace orquil {

// The engine thread: waits for each message no longer than Motor::espera(), keeps the output alive,
// applies the message and the opens that finished. Returns when every sender of the channel is gone.
void ejecutar_motor(PiezasMotor piezas, ReceptorCanal<ComandoMotor> rx);

// The silence watchdog: revisar_silencio, each look when the one before said.
[[noreturn]] void vigilar_silencio(std::shared_ptr<Emisor> emisor, std::shared_ptr<MedidorSilencio> medidor);

// One look at the meter: the alarm once when the quiet stretch reaches 10 s, the all-clear once
// when it is back under 1 s. Answers how long the next look may wait.
std::chrono::milliseconds revisar_silencio(MedidorSilencio& medidor, Emisor& emisor);

}  // namespace orquil

#include "audio/hilos_motor.hpp"

#include <thread>

namespace orquil {

// Until the mixer lands the engine only drains its channel, so senders never block or fail.
void ejecutar_motor(std::shared_ptr<Emisor>, ReceptorCanal<ComandoMotor> rx, std::shared_ptr<MedidorSilencio>) {
  ComandoMotor c;
  while (rx.recibir(c, std::chrono::milliseconds(500)) != Recepcion::Cerrado) {
  }
}

void vigilar_silencio(std::shared_ptr<Emisor>, std::shared_ptr<MedidorSilencio>) {
  while (true) std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

}  // namespace orquil

#include "audio/hilos_motor.hpp"

#include <cmath>
#include <cstdio>
#include <thread>

namespace orquil {

void ejecutar_motor(PiezasMotor piezas, ReceptorCanal<ComandoMotor> rx) {
  Motor motor(std::move(piezas));
  motor.arrancar();
  while (true) {
    ComandoMotor c;
    // While a file opens elsewhere the thread looks back soon, to put it on air once it is ready.
    Recepcion r = rx.recibir(c, std::chrono::milliseconds(motor.abriendo() ? 5 : 500));
    if (r == Recepcion::Cerrado) return;  // the output closes with the motor
    try {
      motor.vigilar_salida();
      if (r == Recepcion::Mensaje) motor.aplicar(std::move(c));
      motor.atender_aperturas();
      motor.recoger();
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "[ORQUIL] Error del motor de audio: %s\n", ex.what());
    }
  }
}

void revisar_silencio(MedidorSilencio& m, Emisor& emisor) {
  uint64_t por_segundo = m.muestras_por_segundo.load(std::memory_order_relaxed);
  double segundos =
      por_segundo == 0 ? 0.0 : double(m.muestras_silencio.load(std::memory_order_relaxed)) / double(por_segundo);
  try {
    if (segundos >= 10.0) {
      if (!m.avisado.load(std::memory_order_relaxed)) {
        m.avisado.store(true, std::memory_order_relaxed);
        emisor.emitir("orquil://silencio-detectado", json(uint64_t(std::floor(segundos))));
      }
    } else if (segundos < 1.0 && m.avisado.load(std::memory_order_relaxed)) {
      m.avisado.store(false, std::memory_order_relaxed);
      emisor.emitir("orquil://silencio-resuelto", json(nullptr));
    }
  } catch (...) {
    // The flag keeps its new value; the page hears again at the next change.
  }
}

void vigilar_silencio(std::shared_ptr<Emisor> emisor, std::shared_ptr<MedidorSilencio> medidor) {
  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    revisar_silencio(*medidor, *emisor);
  }
}

}  // namespace orquil

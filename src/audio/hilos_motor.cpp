#include "audio/hilos_motor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace orquil {

void ejecutar_motor(PiezasMotor piezas, ReceptorCanal<ComandoMotor> rx) {
  if (!piezas.despertar) piezas.despertar = [d = DespertadorCanal<ComandoMotor>(rx)] { d.despertar(); };
  Motor motor(std::move(piezas));
  motor.arrancar();
  while (true) {
    ComandoMotor c;
    Recepcion r = rx.recibir(c, motor.espera());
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

std::chrono::milliseconds revisar_silencio(MedidorSilencio& m, Emisor& emisor) {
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
  using std::chrono::milliseconds;
  // With the alarm up the sound may come back at any moment: looked at twice a second. Before it,
  // the quiet stretch grows no faster than the clock, so the alarm is not due before 10 s less what
  // is already quiet: with no song at all, not for 10 s. While songs play, still looked at every
  // 2 s at most, since during a crossfade both publish their own count in turn.
  if (m.avisado.load(std::memory_order_relaxed)) return milliseconds(500);
  if (por_segundo == 0) return milliseconds(10000);
  return milliseconds(std::clamp<int64_t>(int64_t(std::ceil((10.0 - segundos) * 1000.0)), 50, 2000));
}

void vigilar_silencio(std::shared_ptr<Emisor> emisor, std::shared_ptr<MedidorSilencio> medidor,
                      std::shared_ptr<FinVigilancia> fin) {
  std::chrono::milliseconds espera(500);
  while (fin->esperar_llamada(espera)) espera = revisar_silencio(*medidor, *emisor);
}

}  // namespace orquil

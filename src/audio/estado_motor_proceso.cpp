// The process's engine state: kept in the shared-state registry, created by its first user.
#include "audio/capa_audio.hpp"
#include "audio/estado_motor.hpp"
#include "core/estados.hpp"

namespace orquil {

std::shared_ptr<EstadoMotor> estado_motor(RegistroEstados& estados) {
  return estados.perezoso<EstadoMotor>([] {
    int hz = 0;
    if (auto capa = capa_audio_del_sistema())
      if (auto d = capa->salida_predeterminada()) hz = d->frecuencia;
    return std::make_shared<EstadoMotor>(elegir_frecuencia_motor(hz));
  });
}

}  // namespace orquil

#pragma once
// Bodies of the two threads that live for the whole process.
#include <memory>

#include "audio/comando_motor.hpp"
#include "audio/medidor_silencio.hpp"
#include "core/eventos.hpp"

namespace orquil {

void ejecutar_motor(std::shared_ptr<Emisor> emisor, ReceptorCanal<ComandoMotor> rx,
                    std::shared_ptr<MedidorSilencio> medidor);
void vigilar_silencio(std::shared_ptr<Emisor> emisor, std::shared_ptr<MedidorSilencio> medidor);

}  // namespace orquil

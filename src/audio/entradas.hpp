#pragma once
// Live inputs: the microphone, the relay on air, the level meter and the relay test.
#include <memory>
#include <optional>
#include <string>

#include "audio/estado_microfono.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"

namespace orquil {

class CapaAudio;
class EstadoMotor;
class Emisor;

// The answer of the relay commands and the payload of "orquil://retransmision".
struct EstadoRetransmision {
  bool activo = false;
  bool al_aire = false;
  std::string descripcion;
  double segundos = 0;
  float nivel = 0;
  bool caido = false;
  std::string mensaje;
  uint64_t sesion = 0;
};
json escribir_estado_retransmision(const EstadoRetransmision& e);

// A level as the page reads it: the float's shortest decimal form (0.456, not 0.45600000023841858).
json numero_nivel(float v);

// Switches the microphone on and keeps it live while it is on (see microfono.cpp); `emisor` tells
// the page when it stops or comes back being live.
Resultado<json> encender_microfono(EstadoMicrofono& estado, std::shared_ptr<EstadoMotor> motor,
                                   std::shared_ptr<CapaAudio> capa, std::optional<std::string> entrada,
                                   std::shared_ptr<Emisor> emisor = nullptr);
void apagar_microfono(EstadoMicrofono& estado);
// {encendido, vivo, motivo}: the answer of `estado_microfono` and the payload of `orquil://microfono`.
json estado_microfono(EstadoMicrofono& estado);

void registrar_comandos_entradas(TablaComandos& t);

}  // namespace orquil

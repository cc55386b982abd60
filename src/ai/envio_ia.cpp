/*
 * Runs one HTTP request in streaming form, gathering the body piece by piece and noting when the
 * headers arrive, so a failed request still shows whether the service had begun to answer.
 */
#include "ai/envio_ia.hpp"

#include <fmt/format.h>

namespace orquil {

EnvioIA enviar_peticion_ia(ClienteHttp& cliente, const PeticionHttp& peticion) {
  EnvioIA e;
  auto r = cliente.enviar_en_flujo(
      peticion,
      [&](const RespuestaHttp&) {
        e.respondio = true;
        return true;
      },
      [&](std::string_view pieza) {
        e.respuesta.cuerpo.append(pieza);
        return true;
      });
  if (!r) {
    e.error = r.error();
    e.grande = cliente.ultimo_fallo() == FalloHttp::Grande;
    return e;
  }
  // The body was gathered inside e.respuesta, which the next line replaces, so it is set aside and
  // put back afterwards.
  std::string cuerpo = std::move(e.respuesta.cuerpo);
  e.respuesta = std::move(*r);
  e.respuesta.cuerpo = std::move(cuerpo);
  e.respondio = true;
  e.ok = true;
  return e;
}

std::string texto_respuesta_grande(std::string_view servicio) {
  return fmt::format("La respuesta de {} es demasiado grande (más de 8 MB); no se pudo usar.", servicio);
}

OpcionesHttp opciones_con_credencial(std::chrono::milliseconds conexion, std::chrono::milliseconds total) {
  OpcionesHttp o;
  o.conexion = conexion;
  o.total = total;
  o.seguir_redirecciones = false;
  return o;
}

}  // namespace orquil

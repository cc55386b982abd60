#pragma once
// Sending one request to an AI or credit service: failures before any reply (no connection,
// refused, time-out) are told apart from failures while the body arrives, because the operator is
// told different things for each.
#include <string>
#include <string_view>

#include "core/http_cliente.hpp"

namespace orquil {

struct EnvioIA {
  bool ok = false;
  bool respondio = false;  // the status line and headers arrived
  RespuestaHttp respuesta;
  std::string error;  // the client's text when !ok
  bool grande = false;  // the reply passed the client's size cap (told apart from a failed connection)
};

EnvioIA enviar_peticion_ia(ClienteHttp& cliente, const PeticionHttp& peticion);

// The operator's text for a reply of `servicio` over the size cap.
std::string texto_respuesta_grande(std::string_view servicio);

// Options for a request that carries a credential: it never follows a redirect, which would send
// the header (or body) on to whatever host the redirect names.
OpcionesHttp opciones_con_credencial(std::chrono::milliseconds conexion, std::chrono::milliseconds total);

}  // namespace orquil

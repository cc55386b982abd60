#pragma once
// Tells a streaming server's web interface what is on air.
#include <chrono>
#include <string>

#include "core/comandos.hpp"
#include "core/http_cliente.hpp"
#include "streaming/config_streaming.hpp"

namespace orquil {

// The request for a title (address with its query, headers), or the URL parser's text.
Resultado<PeticionHttp> pedido_titulo_streaming(const ConfigStreaming& c, const std::string& titulo);

// Null when the server took it, else the operator's text (never the address: it may carry the password).
Resultado<void> actualizar_titulo_streaming(const ConfigStreaming& c, const std::string& titulo,
                                            std::chrono::milliseconds espera = std::chrono::seconds(8));

}  // namespace orquil

#pragma once
#include "core/comandos.hpp"
#include "streaming/config_streaming.hpp"

namespace orquil {

// The start refusals, in the order they are checked: blank server or empty password, then a line
// break or NUL in a field that goes raw into a protocol line.
Resultado<void> validar_inicio_streaming(const ConfigStreaming& c);

void registrar_comandos_transmision(TablaComandos& t);
void registrar_comandos_servidores_streaming(TablaComandos& t);

}  // namespace orquil

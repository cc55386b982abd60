/*
 * Fills the command table by handing it to the two streaming registration functions.
 */
#include "streaming/registro_streaming.hpp"

#include "streaming/comandos_streaming.hpp"

namespace orquil {

void registrar_comandos_streaming(TablaComandos& t) {
  registrar_comandos_transmision(t);
  registrar_comandos_servidores_streaming(t);
}

}  // namespace orquil

#include "streaming/registro_streaming.hpp"

namespace orquil {

void registrar_comandos_streaming(TablaComandos& t) {
  (void)t;
}

}  // namespace orquil

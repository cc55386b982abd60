#include "log/registro_log.hpp"

namespace orquil {

void registrar_comandos_log(TablaComandos& t) {
  (void)t;
}

}  // namespace orquil

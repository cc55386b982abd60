#include "traffic/registro_trafico.hpp"

namespace orquil {

void registrar_comandos_trafico(TablaComandos& t) {
  (void)t;
}

}  // namespace orquil

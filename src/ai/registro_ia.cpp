#include "ai/registro_ia.hpp"

namespace orquil {

void registrar_comandos_ia(TablaComandos& t) {
  (void)t;
}

}  // namespace orquil

#include "scheduling/registro_programacion.hpp"

namespace orquil {

void registrar_comandos_programacion(TablaComandos& t) {
  (void)t;
}

}  // namespace orquil

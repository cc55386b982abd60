/*
 * Adds the control commands, then the on-air ones, to the caller's table.
 */
#include "shell/registro_shell.hpp"

#include "shell/al_aire.hpp"
#include "shell/controlador.hpp"

namespace orquil {

void registrar_comandos_shell(TablaComandos& t) {
  registrar_comandos_control(t);
  registrar_comandos_al_aire(t);
}

}  // namespace orquil

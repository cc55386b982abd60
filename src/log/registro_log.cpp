/*
 * Adds the programme log's commands to the command table by handing the same table to six
 * registration functions in turn, one for each group of commands.
 */
#include "log/registro_log.hpp"

#include "log/comandos_listas.hpp"
#include "log/comandos_log_final.hpp"
#include "log/comandos_pauta.hpp"
#include "log/listas_programadas.hpp"
#include "log/llenado_lista.hpp"
#include "log/relleno.hpp"

namespace orquil {

void registrar_comandos_log(TablaComandos& t) {
  registrar_comandos_pauta(t);
  registrar_comandos_listas(t);
  registrar_comandos_listas_programadas(t);
  registrar_comandos_llenado_lista(t);
  registrar_comandos_log_final(t);
  registrar_comandos_relleno(t);
}

}  // namespace orquil

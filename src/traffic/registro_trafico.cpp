/*
 * Fills the caller's command table by passing it to the registrar of each traffic group in turn.
 */
#include "traffic/registro_trafico.hpp"

#include "traffic/comandos_trafico.hpp"

namespace orquil {

void registrar_comandos_trafico(TablaComandos& t) {
  registrar_comandos_clientes(t);
  registrar_comandos_campanas(t);
  registrar_comandos_cortes(t);
  registrar_comandos_reporte_comercial(t);
}

}  // namespace orquil

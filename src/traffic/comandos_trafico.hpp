#pragma once
// The commercial commands, grouped by topic; registrar_comandos_trafico calls each.
#include "core/comandos.hpp"

namespace orquil {

void registrar_comandos_clientes(TablaComandos& t);
void registrar_comandos_campanas(TablaComandos& t);
void registrar_comandos_cortes(TablaComandos& t);
void registrar_comandos_reporte_comercial(TablaComandos& t);

}  // namespace orquil

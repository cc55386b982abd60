#pragma once
// The parts of registrar_comandos_usuarios that live in their own files.
#include "core/comandos.hpp"

namespace orquil {

void registrar_comandos_sesion(TablaComandos& t);
void registrar_comandos_auditoria(TablaComandos& t);
void registrar_comandos_actualizacion(TablaComandos& t);

}  // namespace orquil

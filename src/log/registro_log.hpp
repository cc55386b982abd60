#pragma once
#include "core/comandos.hpp"

namespace orquil {

// Programme log: running order, template, playlists, final log.
void registrar_comandos_log(TablaComandos& t);

}  // namespace orquil

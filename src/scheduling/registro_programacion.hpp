#pragma once
#include "core/comandos.hpp"

namespace orquil {

// Scheduling: categories, play history, rotation rules, clocks and grid, programmes, events, scheduled playlists.
void registrar_comandos_programacion(TablaComandos& t);

}  // namespace orquil

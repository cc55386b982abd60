#pragma once
#include "core/comandos.hpp"

namespace orquil {

// Playlists: read, create, rename, delete, save items, set or clear the category format.
void registrar_comandos_listas(TablaComandos& t);

}  // namespace orquil

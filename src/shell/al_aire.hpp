#pragma once
// What is on air lives in the controlling page's memory; the other pages only show it. The
// controller publishes a compact snapshot (mode, row and track on air, manual player, relay phase,
// microphone, cartridges) that every page receives as "orquil://al-aire" and can read at load.
// Only the lease holder may publish, so an observer page can never overwrite what the controller
// said.
//
// Commands (asynchronous, like the lease itself):
//   publicar_al_aire {paginaId, estado: object}  answers null; refused unless paginaId holds the lease
//   obtener_al_aire  {}                           the last snapshot, or null before any
#include "core/al_aire.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"

namespace orquil {

void registrar_comandos_al_aire(TablaComandos& t);

}  // namespace orquil

#pragma once
// Measuring the songs that are not analysed yet, in the background, and measuring one song again.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/bd.hpp"
#include "core/resultado.hpp"

namespace orquil {

class Contexto;

inline constexpr unsigned kMaxHilosAnalisis = 4;
// Results stored per transaction: a restart keeps what was measured before it.
inline constexpr size_t kLoteAnalisis = 200;

// (id, ruta) pairs of a prepared query whose first two columns are those; unreadable rows are
// skipped and a failing step ends the list there; `tambien` reads more of each row kept. Never
// fails.
std::vector<std::pair<int64_t, std::string>> recoger_ids_rutas(Sentencia& s,
                                                               const std::function<void(Sentencia&)>& tambien = {});

// Measures every pending song on up to 4 workers, below the air; answers how many songs were
// handled. The loudness is measured only of a song measured before it was measured as it airs. A
// file that cannot be measured is stored as analysed with `recortes` -1.
Resultado<uint64_t> analizar_pendientes(Contexto& ctx);

// Gives up the song's hand-set cue points and measures it again.
Resultado<void> reanalizar_archivo_cancion(Contexto& ctx, int64_t id);

}  // namespace orquil

#pragma once
// Measuring the songs that are not analysed yet, in the background, and measuring one song again.
#include <cstdint>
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
// skipped and a failing step ends the list there. Never fails.
std::vector<std::pair<int64_t, std::string>> recoger_ids_rutas(Sentencia& s);

// Measures every pending song (never the loudness) on up to 4 workers; answers how many songs
// were handled. A file that cannot be measured is stored as analysed with `recortes` -1.
Resultado<uint64_t> analizar_pendientes(Contexto& ctx);

// Gives up the song's hand-set cue points and measures it again.
Resultado<void> reanalizar_archivo_cancion(Contexto& ctx, int64_t id);

}  // namespace orquil

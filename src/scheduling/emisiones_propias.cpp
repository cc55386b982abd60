#include "scheduling/emisiones_propias.hpp"

#include <algorithm>
#include <map>

#include "core/rutinas.hpp"

namespace orquil {

std::vector<std::optional<int64_t>> emparejar_salidas(const std::vector<SalidaPrevista>& salidas,
                                                      const ListaEscuchas& escuchas, int64_t fin_dia_ms) {
  std::vector<std::optional<int64_t>> propias(salidas.size());
  std::map<int64_t, std::vector<size_t>> por_cancion;
  for (size_t i = 0; i < salidas.size(); ++i)
    if (escuchas.de_cancion(salidas[i].cancion_id)) por_cancion[salidas[i].cancion_id].push_back(i);
  for (auto& [cancion, suyas] : por_cancion) {
    std::stable_sort(suyas.begin(), suyas.end(),
                     [&](size_t a, size_t b) { return salidas[a].inicio_ms < salidas[b].inicio_ms; });
    // Plays and airings both in time order, so each play goes to the earliest airing still without
    // one, provided the play is not before that airing's start less the early-entry margin (then it
    // is another play). Whatever the delay, the day's airings take its plays one by one.
    size_t sig = 0;
    for (int64_t instante : *escuchas.de_cancion(cancion)) {
      if (sig == suyas.size() || instante >= fin_dia_ms) break;
      if (instante < restar_saturado(salidas[suyas[sig]].inicio_ms, kAdelantoEntradaMs)) continue;
      propias[suyas[sig++]] = instante;
    }
  }
  return propias;
}

}  // namespace orquil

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
    const std::vector<int64_t>& instantes = *escuchas.de_cancion(cancion);
    // Plays and airings both in time order: a play taken or passed over is never an airing's again.
    size_t libre = 0;
    for (size_t k = 0; k < suyas.size() && libre < instantes.size(); ++k) {
      // A late day plays a row after its planned end, up to where the song's next row is due.
      const int64_t hasta = k + 1 < suyas.size() ? salidas[suyas[k + 1]].inicio_ms : fin_dia_ms;
      const int64_t desde = restar_saturado(salidas[suyas[k]].inicio_ms, kAdelantoEntradaMs);
      while (libre < instantes.size() && instantes[libre] < desde) ++libre;
      if (libre < instantes.size() && instantes[libre] < hasta) propias[suyas[k]] = instantes[libre++];
    }
  }
  return propias;
}

}  // namespace orquil

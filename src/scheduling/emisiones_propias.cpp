#include "scheduling/emisiones_propias.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "core/emparejamiento.hpp"
#include "core/rutinas.hpp"

namespace orquil {

std::vector<std::optional<int64_t>> emparejar_salidas(const std::vector<SalidaPrevista>& salidas,
                                                      const ListaEscuchas& escuchas, int64_t fin_dia_ms) {
  std::vector<std::optional<int64_t>> propias(salidas.size());
  std::map<int64_t, std::vector<size_t>> por_cancion;
  for (size_t i = 0; i < salidas.size(); ++i)
    if (escuchas.de_cancion(salidas[i].cancion_id)) por_cancion[salidas[i].cancion_id].push_back(i);
  for (auto& par : por_cancion) {
    // Plain names, not a structured binding: the pairing's lambda below captures them.
    const int64_t cancion = par.first;
    auto& suyas = par.second;
    std::stable_sort(suyas.begin(), suyas.end(),
                     [&](size_t a, size_t b) { return salidas[a].inicio_ms < salidas[b].inicio_ms; });
    // Only the plays that some airing could own: none before the first airing's early entry, none
    // after the day.
    const auto& todas = *escuchas.de_cancion(cancion);
    const int64_t primera = restar_saturado(salidas[suyas.front()].inicio_ms, kAdelantoEntradaMs);
    const auto desde = std::lower_bound(todas.begin(), todas.end(), primera);
    const std::vector<int64_t> candidatas(desde, std::lower_bound(desde, todas.end(), fin_dia_ms));
    if (candidatas.empty()) continue;
    // An airing skipped early in the day must not take the play of a later copy of its song
    // (greedily, the first free airing would), nor may a late day lose an airing: the most plays
    // matched in order, then the least moved from their airings.
    const EmparejamientoEnOrden pares(suyas.size(), candidatas.size(),
                                      [&](size_t i, size_t j) -> std::optional<int64_t> {
                                        const int64_t inicio = salidas[suyas[i]].inicio_ms;
                                        if (candidatas[j] < restar_saturado(inicio, kAdelantoEntradaMs) ||
                                            candidatas[j] > sumar_saturado(inicio, kRetrasoMaximoMs))
                                          return std::nullopt;
                                        return std::llabs(restar_saturado(candidatas[j], inicio));
                                      });
    const auto parejas = pares.parejas();
    for (size_t i = 0; i < suyas.size(); ++i)
      if (parejas[i]) propias[suyas[i]] = candidatas[*parejas[i]];
  }
  return propias;
}

}  // namespace orquil

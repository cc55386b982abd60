/*
 * Gathers the schema steps and adjustments handed over at start-up in one shared pair of vectors
 * and keeps both sorted for the opener.
 */
#include "core/esquema.hpp"

#include <algorithm>
#include <vector>

namespace orquil {
namespace {

// Filled while the program starts (before main), read only afterwards.
struct Aportes {
  std::vector<PasoEsquema> pasos;
  std::vector<AjusteBase> ajustes;
};

Aportes& aportes() {
  // Built on first use: a contributor's initializer may run before this file's.
  static Aportes a;
  return a;
}

}  // namespace

bool aportar_esquema(std::span<const PasoEsquema> pasos, std::span<const AjusteBase> ajustes) {
  auto& a = aportes();
  a.pasos.insert(a.pasos.end(), pasos.begin(), pasos.end());
  // Sorted after each addition, since files initialize in no fixed order; (19, 2) goes between
  // (19, 0) and (55, 0).
  std::sort(a.pasos.begin(), a.pasos.end(), [](const PasoEsquema& x, const PasoEsquema& y) {
    return x.numero != y.numero ? x.numero < y.numero : x.parte < y.parte;
  });
  a.ajustes.insert(a.ajustes.end(), ajustes.begin(), ajustes.end());
  std::sort(a.ajustes.begin(), a.ajustes.end(),
            [](const AjusteBase& x, const AjusteBase& y) { return x.numero < y.numero; });
  return true;
}

// The span looks into the vector, so it holds only until the next aportar_esquema.
std::span<const PasoEsquema> pasos_aportados() { return aportes().pasos; }
std::span<const AjusteBase> ajustes_aportados() { return aportes().ajustes; }

}  // namespace orquil

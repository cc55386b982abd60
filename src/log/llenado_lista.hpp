#pragma once
// Filling a playlist from its category format with the rotation engine, played forward in time
// from now so the rules see the fill's own earlier picks as recent plays.
#include <cstdint>
#include <vector>

#include "core/bd.hpp"
#include "core/comandos.hpp"
#include "core/json.hpp"
#include "core/resultado.hpp"
#include "log/listas.hpp"
#include "scheduling/candidatos.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil {

class Contexto;

struct PlanLlenado {
  std::vector<ItemListaReproduccion> items;
  std::vector<int64_t> inicios_ms;  // the simulated start of each item
  int64_t inicio_dia_ms = 0;        // the local midnight the daily rules count from
};

// The picks for a format at `ahora` (also the random seed) from the candidates and the recent
// plays at `ahora` (the picks are added to `escuchas`); writes nothing. Empty items when no row's
// category has a playable song.
Resultado<PlanLlenado> planear_llenado(Bd& bd, const TablaCandidatos& candidatos, ListaEscuchas& escuchas,
                                       const ReglasRotacion& reglas, const FormatoLista& formato, int64_t offset_min,
                                       int64_t ahora);
// The same on a fresh load of both from `bd`.
Resultado<PlanLlenado> planear_llenado(Bd& bd, const FormatoLista& formato, int64_t offset_min, int64_t ahora);

// The command's work: reads the playlist's format, plans on the rotation memory's candidates and
// plays, and stores the items in its place.
Resultado<json> llenar_formato_lista(Contexto& ctx, int64_t lista_id, int64_t offset_min, int64_t ahora);

void registrar_comandos_llenado_lista(TablaComandos& t);

}  // namespace orquil

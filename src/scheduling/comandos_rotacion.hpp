#pragma once
// The rotation engine reached directly by the page: choose one song, order a set, check a planned
// sequence; and each song's exposure. Bodies take the instant, so tests fix the clock.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/comandos.hpp"
#include "core/json.hpp"
#include "scheduling/candidatos.hpp"
#include "scheduling/memoria_rotacion.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil {

class Bd;

// What every rule command works on: rules, candidates, recent plays, the instant and the random
// state started from it. The table is the command's own or lent by the rotation memory; `dueno`
// keeps it (and a loan) alive.
struct DatosRotacion {
  ReglasRotacion reglas;
  const TablaCandidatos* tabla = nullptr;
  ListaEscuchas escuchas;
  int64_t ahora = 0;
  uint64_t azar = 1;
  std::shared_ptr<const void> dueno;
};
// A fresh load, as the rules describe it: what the memory must always equal.
Resultado<DatosRotacion> preparar_rotacion(Bd& bd, int64_t ahora);
// The same from the rotation memory of the data folder.
Resultado<DatosRotacion> preparar_rotacion(MemoriaRotacion& memoria, Bd& bd, int64_t ahora);
// The same for a command that looks only at the songs of `ids`: the table holds at least their
// categories' songs (see MemoriaRotacion::Prestamo).
Resultado<DatosRotacion> preparar_rotacion(MemoriaRotacion& memoria, Bd& bd, int64_t ahora,
                                           const std::vector<int64_t>& ids);

struct PasoRevision {
  int64_t cancion_id = 0;
  int64_t ts_ms = 0;
};
// {"cancion_id", "ts_ms"} (both required) or [id, ts]; a list of them.
Resultado<std::vector<PasoRevision>> leer_pasos_revision(const json& j);

// The ids without any occurrence of an excluded one, order kept.
std::vector<int64_t> quitar_excluidos(const std::vector<int64_t>& ids, const std::vector<int64_t>& excluir);
// The ids that name an unblocked song of the table, order and repeats kept.
std::vector<int64_t> filtrar_candidatos_validos(const std::vector<int64_t>& ids, const TablaCandidatos& tabla);

// One song of the candidates, the excluded ones left out. The songs of `evitar` are left out too
// unless that leaves the rules nothing to choose; then they are offered as before.
json elegir_por_reglas(DatosRotacion& d, const std::vector<int64_t>& candidatos, const std::vector<int64_t>& excluir,
                       int64_t offset_min, const std::vector<int64_t>& evitar = {});
json ordenar_por_reglas(DatosRotacion& d, const std::vector<int64_t>& candidatos, int64_t offset_min);
json revisar_con_reglas(DatosRotacion& d, const std::vector<PasoRevision>& pasos, int64_t offset_min);

// Every library song's plays today (local day of `ahora`), in the week and its exposure level,
// in ascending id.
Resultado<json> exposicion_canciones(Bd& bd, int64_t ahora, int64_t offset_min);
// The same from a table already loaded for `ahora`.
Resultado<json> exposicion_canciones(const TablaCandidatos& tabla, Bd& bd, int64_t ahora, int64_t offset_min);

void registrar_comandos_rotacion(TablaComandos& t);

}  // namespace orquil

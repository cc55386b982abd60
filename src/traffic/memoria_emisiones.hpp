#pragma once
// Each campaign's plays per date, kept between commands with the memories of the database. Counting them
// means grouping every play of every campaign song of the whole history, on every progress view,
// break and report; on air only plays are added, a few an hour. Before each use the memory reads
// the change counters every writer of the file moves (this process, `orquil --comando` beside a
// server, sqlite3 by hand) and compares the campaigns it was counted for: plays added are read
// and attributed on their own, plays edited or removed or campaigns changed count everything
// again. What it lends is what contar_emisiones_por_dia gives at that instant, value for value.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/bd.hpp"
#include "core/resultado.hpp"
#include "traffic/contexto_comercial.hpp"

namespace orquil {

struct EmisionesAtribuidas {
  EmisionesPorDia por_dia;
  std::map<int64_t, int64_t> totales;  // per campaign over all dates
};

// The plays of `campanas` per campaign and date, with their totals. Read inside the caller's read
// transaction when there is one (so the campaigns and the plays are of one instant), or in one of
// its own. A transaction holding writes of its own, or a connection opened without the memories
// (see Bd::memorias), is counted afresh and leaves the memory as it was: what it wrote may yet be
// rolled back.
// `contar`, when given, counts in place of contar_emisiones_por_dia whenever everything is counted
// afresh, and must answer what it answers: for a reader that walks the same plays anyway.
using ContarEmisiones = std::function<EmisionesPorDia(Bd&, const std::vector<Campana>&)>;
Resultado<std::shared_ptr<const EmisionesAtribuidas>> emisiones_atribuidas(Bd& bd, const std::vector<Campana>& campanas,
                                                                          const ContarEmisiones& contar = {});

}  // namespace orquil

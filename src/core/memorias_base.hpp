#pragma once
// What commands keep between them of one database file: the rotation table and plays, the
// generation's songs and category lists, the campaigns' counted plays, the items of the last logs
// read. One per context, for the context's own orquil.db; each memory is made here on first use
// and lives as long as the context. Every memory asks this object for the file's change counters,
// read in the memory's own snapshot, and starts over when they name another file (one put in the
// place of the one it was built from) or a part it holds has moved.
#include <cstdint>
#include <memory>

#include "core/estados.hpp"

namespace orquil {

class Bd;

// The change counters every writer of the file moves (this process, `orquil --comando` beside a
// server, sqlite3 by hand): each part's version, 0 before its first change, and the file they were
// read from (its inode; 0 for a database without a file of its own, which no memory keeps).
struct VersionesDatos {
  uint64_t archivo = 0;
  int64_t biblioteca = 0;
  int64_t categorias = 0;
  int64_t historial_altas = 0;
  int64_t historial_cambios = 0;
};

// Reads them in `bd`'s current transaction; throws ErrorBd.
VersionesDatos leer_versiones_datos(Bd& bd);

class MemoriasBase {
 public:
  // The memory of type T of this file, made on first use.
  template <class T>
  std::shared_ptr<T> memoria() {
    return memorias_.perezoso<T>();
  }

 private:
  RegistroEstados memorias_;
};

}  // namespace orquil

#pragma once
// What commands keep between them of one database file: the rotation table and plays, the
// generation's songs and category lists, the campaigns' counted plays, the items of the last logs
// read. One per context, for the context's own orquil.db; each memory is made here on first use
// and lives as long as the context. Every memory asks this object for the file's change counters,
// read in the memory's own snapshot, and starts over when they name another file (one put in the
// place of the one it was built from, or restored over it) or a part it holds has moved.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/bd.hpp"
#include "core/estados.hpp"
#include "core/reglas_hilos.hpp"

namespace orquil {

// The change counters every writer of the file moves (this process, `orquil --comando` beside a
// server, sqlite3 by hand): each part's version, 0 before its first change, and what they were read
// from: the file the connection has open, and its schema cookie, which a copy written over the file
// through SQLite's backup API always moves (as it does any change of the tables themselves).
struct VersionesDatos {
  IdentidadArchivo archivo;  // none: a database without a file of its own, which no memory keeps
  int64_t esquema = 0;
  int64_t biblioteca = 0;
  int64_t categorias = 0;
  int64_t historial_altas = 0;
  int64_t historial_cambios = 0;
};

// Reads them in `bd`'s current transaction; throws ErrorBd.
VersionesDatos leer_versiones_datos(Bd& bd);

// Whether what was read at `antes` becomes what `ahora` holds by the change log alone: the same
// file, never restored over and with no counter gone back. Otherwise everything is read again: an
// older copy restored brings lower counters and a change log that no longer names what the memory
// took in since.
bool sigue_la_misma_linea(const VersionesDatos& antes, const VersionesDatos& ahora);

// The file a connection reads, as the connection holds it open: a file since put in the place of
// that path is not the connection's. None when the path no longer names the connection's file.
IdentidadArchivo identidad_abierta(Bd& bd);

// A read transaction of its own when the connection holds none, so that everything read until it
// ends is of one instant; inside the caller's transaction it adds nothing. Both steps throw ErrorBd.
class LecturaDeUnInstante {
 public:
  explicit LecturaDeUnInstante(Bd& bd);
  void terminar();

 private:
  std::optional<Transaccion> propia_;
};

// The loans of a value a memory keeps and may change in place: whoever holds a copy of what
// prestar() answers holds one loan, taken back when the last copy goes, on whatever thread. Whether
// the value is lent is read under the same lock that counts the loans in and out, so the memory's
// writes come after every read of a loan already given back. Loans are made, and prestado() asked,
// only under the memory's own lock (`de_la_memoria`): a value found not lent then stays so until
// the memory lets its lock go.
class ContadorPrestamos {
 public:
  explicit ContadorPrestamos(const Cerrojo& de_la_memoria) : memoria_(de_la_memoria) {}
  ContadorPrestamos(const ContadorPrestamos&) = delete;

  template <class T>
  std::shared_ptr<const T> prestar(const std::shared_ptr<T>& valor) {
    ORQUIL_REGLA(memoria_.sostenido(), "los préstamos de una memoria se hacen bajo el cerrojo de la memoria");
    auto entrega = std::make_shared<Entrega>(cuenta_, valor);
    {
      CerrojoTomado l(cuenta_->m);
      if (cuenta_->valor != valor.get()) {
        cuenta_->valor = valor.get();
        cuenta_->prestamos = 0;
      }
      ++cuenta_->prestamos;
    }
    return std::shared_ptr<const T>(entrega, valor.get());
  }
  bool prestado(const void* valor) const;

 private:
  struct Cuenta {
    Cerrojo m{OrdenCerrojo::PrestamosMemoria};
    const void* valor ORQUIL_GUARDADO_POR(m) = nullptr;  // the value counted; another one lent starts the count over
    int64_t prestamos ORQUIL_GUARDADO_POR(m) = 0;
  };
  struct Entrega {
    Entrega(std::shared_ptr<Cuenta> c, std::shared_ptr<const void> v) : cuenta(std::move(c)), valor(std::move(v)) {}
    ~Entrega();
    std::shared_ptr<Cuenta> cuenta;
    std::shared_ptr<const void> valor;
  };
  const Cerrojo& memoria_;
  std::shared_ptr<Cuenta> cuenta_ = std::make_shared<Cuenta>();
};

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

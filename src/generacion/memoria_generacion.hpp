#pragma once
// What the day's generation keeps between commands beside the rotation memory: the library as the
// log shows it, each category's songs, and those songs looked up in the rotation table with their
// compact entries. A day then reads and indexes a library of 200,000 songs only when it changed;
// what it lends is what a fresh load would give at the loan's instant, value for value.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/memorias_base.hpp"
#include "core/resultado.hpp"
#include "log/cancion_log.hpp"
#include "scheduling/memoria_rotacion.hpp"
#include "scheduling/motor_rotacion.hpp"

namespace orquil {

class Bd;
class Contexto;

// Category id -> its unblocked songs, ascending ids.
using CancionesPorCategoria = std::map<int64_t, std::vector<int64_t>>;

// The unblocked songs of each category of `canciones`, but those of `excluir`.
CancionesPorCategoria agrupar_por_categoria(const CancionesLog& canciones, const std::vector<int64_t>& excluir);

// Each category's list of one CancionesPorCategoria with its songs looked up in a candidate
// table: what a pick reads.
struct OfertaPrestada {
  std::vector<const Candidato*> candidatos;    // null: not in the table
  std::vector<const CancionLog*> canciones;    // the list's songs in `OfertasPrestadas::canciones`
  ListaCompacta compactos;
  // The positions of the songs of finite length, shortest first (equal lengths in list order).
  std::shared_ptr<const std::vector<uint32_t>> por_duracion;
};
// What the lookups point into is held with them (the candidate table by whoever lends them), so
// they stay valid as long as they are held, whatever the memories do meanwhile.
struct OfertasPrestadas {
  std::shared_ptr<const CancionesLog> canciones;             // what `listas` was grouped from
  std::shared_ptr<const CancionesPorCategoria> listas;
  std::map<int64_t, OfertaPrestada> por_categoria;           // by the category of `listas`
};

// The whole library read on a connection of its own, at the data versions it was read at: a
// memory that has no songs yet can have them read beside the rotation memory's load.
struct CancionesLeidas {
  VersionesDatos versiones;
  CancionesLog canciones;
};
// Reads them in one snapshot of `bd`.
Resultado<CancionesLeidas> leer_canciones_aparte(Bd& bd);

class MemoriaGeneracion {
 public:
  struct Biblioteca {
    std::shared_ptr<const CancionesLog> canciones;
    std::shared_ptr<const OfertasPrestadas> ofertas;  // over every category, none excluded
  };
  // The library for a loan of the rotation memory, at the loan's versions: the songs the library's
  // change log names since the last reading are read again, the whole library when the file is
  // another, was restored over, a category changed or too many songs did (when a writer got in
  // between, it is read for this use alone). Reads in the caller's read transaction when `bd` has
  // one open (the loan's, for one snapshot of the rows and the counters), or in one of its own.
  // What this answers holds the loan's table itself.
  // `leidas`, read before, stand in for a whole reading when their versions are those the reading
  // would find; otherwise they are dropped.
  Resultado<Biblioteca> para(Bd& bd, const MemoriaRotacion::Prestamo& prestamo,
                             std::optional<CancionesLeidas> leidas = std::nullopt);
  // Whether the next loan reads the whole library: no songs are kept for later loans.
  bool leera_todo();

 private:
  // Reads `canciones_` at the versions of the loan, whole or the songs changed.
  Resultado<void> leer_canciones(Bd& bd, const VersionesDatos& del_prestamo, std::optional<CancionesLeidas>& leidas);

  Cerrojo m_{OrdenCerrojo::Memoria};
  // The table the lookups of `ofertas_` point into, the memory that lent it and its load there (see
  // Prestamo::carga_tabla, which moves whenever that memory's table is another or changes): they
  // are used again only for that very table, at that load. The table is not held here: a table
  // kept lent by this memory would be copied by the rotation memory at its next change.
  std::weak_ptr<MemoriaRotacion> rotacion_;
  const TablaCandidatos* tabla_ = nullptr;
  uint64_t carga_ = 0;
  std::shared_ptr<CancionesLog> canciones_;  // copied before a change while still lent
  ContadorPrestamos prestamos_{m_};          // of `canciones_`
  std::optional<VersionesDatos> leidas_en_;  // what `canciones_` were read at; none: this use alone
  std::shared_ptr<const CancionesPorCategoria> listas_;
  uint64_t version_ = 0;  // the table version `ofertas_` was built at
  // Lent with the loan's table beside it; its lookups point into `tabla_` and `canciones_`, and
  // serve again for that table at that load.
  std::shared_ptr<const OfertasPrestadas> ofertas_;
};

// The memory of the context's database.
std::shared_ptr<MemoriaGeneracion> memoria_generacion(Contexto& ctx);

}  // namespace orquil

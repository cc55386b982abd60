#pragma once
// What the day's generation keeps between commands beside the rotation memory: the library as the
// log shows it, each category's songs, and those songs looked up in the rotation table with their
// compact entries. A day then reads and indexes a library of 200,000 songs only when it changed;
// what it lends is what a fresh load would give at the loan's instant, value for value.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

// Each list of one CancionesPorCategoria with its songs looked up in a candidate table: what a
// pick reads. Keyed by the list's address, which stays valid because `listas` is kept here.
struct OfertaPrestada {
  std::vector<const Candidato*> candidatos;    // null: not in the table
  std::vector<const CancionLog*> canciones;    // the list's songs in `OfertasPrestadas::canciones`
  std::vector<CandidatoCompacto> compactos;
  // The positions of the songs of finite length, shortest first (equal lengths in list order).
  std::shared_ptr<const std::vector<uint32_t>> por_duracion;
};
struct OfertasPrestadas {
  std::shared_ptr<const CancionesLog> canciones;             // what `listas` was grouped from
  std::shared_ptr<const CancionesPorCategoria> listas;
  std::map<const std::vector<int64_t>*, OfertaPrestada> por_lista;
};

class MemoriaGeneracion {
 public:
  struct Biblioteca {
    std::shared_ptr<const CancionesLog> canciones;
    std::shared_ptr<const OfertasPrestadas> ofertas;  // over every category, none excluded
  };
  // The library for a loan of the rotation memory: read again only when the loan's table was, and
  // then at the loan's library version (when a writer got in between, it is read for this use
  // alone). The loan must stay held while what this answers is used.
  Resultado<Biblioteca> para(Bd& bd, const MemoriaRotacion::Prestamo& prestamo);

 private:
  std::mutex m_;
  uint64_t carga_ = 0;  // the table load `canciones_` and `punteros_` belong to; 0: none
  std::shared_ptr<const CancionesLog> canciones_;
  std::shared_ptr<const CancionesPorCategoria> listas_;
  struct Punteros {
    std::vector<const Candidato*> candidatos;
    std::vector<const CancionLog*> canciones;
    std::shared_ptr<const std::vector<uint32_t>> por_duracion;  // lengths don't change with the plays
  };
  std::map<const std::vector<int64_t>*, Punteros> punteros_;
  uint64_t version_ = 0;  // the table version `ofertas_` was built at
  std::shared_ptr<const OfertasPrestadas> ofertas_;
};

// The memory of the context's data folder.
std::shared_ptr<MemoriaGeneracion> memoria_generacion(Contexto& ctx);

}  // namespace orquil

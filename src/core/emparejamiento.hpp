#pragma once
// Two lists of moments, each in time order, paired in order: planned rows and the plays of their
// song, or the copies of one audio in an order and in the order that replaces it. Nearest first
// would let an early copy take a later one's partner; the pairing here never crosses, pairs as
// many as it can, and among those moves them least.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orquil {

class EmparejamientoEnOrden {
 public:
  // What pairing the i-th of the first list with the j-th of the second costs, or none when the
  // two cannot be paired.
  using Costo = std::function<std::optional<int64_t>(size_t i, size_t j)>;

  // Sizes n and m of the two lists. Works in n×m time and space.
  EmparejamientoEnOrden(size_t n, size_t m, const Costo& calcular);

  // For each element of the first list, its partner in the second. Of equally good pairings, the
  // first element still free takes the first of the second list it can, else that one stays
  // unpaired before this one does.
  std::vector<std::optional<size_t>> parejas() const;

  // The earliest partner of the i-th element in any best pairing; none when no best pairing
  // pairs it.
  std::optional<size_t> pareja_mas_temprana(size_t i) const;

 private:
  struct Valor {
    int64_t pares = 0;
    int64_t costo = 0;
    bool operator==(const Valor&) const = default;
  };
  static bool mejor(const Valor& a, const Valor& b);
  static Valor con_par(const Valor& v, int64_t costo);
  const std::optional<int64_t>& costo(size_t i, size_t j) const { return costos_[i * m_ + j]; }
  // The best of the first list from i on with the second from j on, and of the first i with the
  // first j.
  const Valor& despues(size_t i, size_t j) const { return despues_[i * (m_ + 1) + j]; }
  const Valor& antes(size_t i, size_t j) const { return antes_[i * (m_ + 1) + j]; }

  size_t n_, m_;
  std::vector<std::optional<int64_t>> costos_;
  std::vector<Valor> despues_, antes_;
};

}  // namespace orquil

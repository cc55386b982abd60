/*
 * Fills two tables by dynamic programming, despues_ for the tails of both lists and antes_ for
 * their heads, then reads pairings out of them without trying combinations. The queries only read
 * what the constructor filled.
 */
#include "core/emparejamiento.hpp"

#include "core/rutinas.hpp"

namespace orquil {

// {2, 900} beats {1, 0}: cost decides only between equal counts.
bool EmparejamientoEnOrden::mejor(const Valor& a, const Valor& b) {
  return a.pares != b.pares ? a.pares > b.pares : a.costo < b.costo;
}

EmparejamientoEnOrden::Valor EmparejamientoEnOrden::con_par(const Valor& v, int64_t costo) {
  return {v.pares + 1, sumar_saturado(v.costo, costo)};
}

EmparejamientoEnOrden::EmparejamientoEnOrden(size_t n, size_t m, const Costo& calcular)
    : n_(n), m_(m), costos_(n * m), despues_((n + 1) * (m + 1)), antes_((n + 1) * (m + 1)) {
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < m; ++j) costos_[i * m + j] = calcular(i, j);
  const size_t ancho = m + 1;
  // Backwards, because each cell reads the row below and the cell to its right; the extra last row
  // and column stay {0, 0}, nothing left to pair.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      Valor v = despues_[(i + 1) * ancho + j];
      if (const Valor& w = despues_[i * ancho + j + 1]; mejor(w, v)) v = w;
      if (const auto& c = costo(i, j)) {
        const Valor w = con_par(despues_[(i + 1) * ancho + j + 1], *c);
        if (mejor(w, v)) v = w;
      }
      despues_[i * ancho + j] = v;
    }
  }
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      Valor v = antes_[(i - 1) * ancho + j];
      if (const Valor& w = antes_[i * ancho + j - 1]; mejor(w, v)) v = w;
      if (const auto& c = costo(i - 1, j - 1)) {
        const Valor w = con_par(antes_[(i - 1) * ancho + j - 1], *c);
        if (mejor(w, v)) v = w;
      }
      antes_[i * ancho + j] = v;
    }
  }
}

std::vector<std::optional<size_t>> EmparejamientoEnOrden::parejas() const {
  std::vector<std::optional<size_t>> r(n_);
  size_t i = 0, j = 0;
  while (i < n_ && j < m_) {
    const Valor& aqui = despues(i, j);
    // With costs 5 for (0, 0) and 2 for (1, 0), despues(0, 0) is {1, 2}; pairing here gives {1,
    // 5}, so i moves on and element 1 takes 0.
    if (const auto& c = costo(i, j); c && con_par(despues(i + 1, j + 1), *c) == aqui) {
      r[i++] = j++;
    } else if (despues(i, j + 1) == aqui) {
      ++j;
    } else {
      ++i;
    }
  }
  return r;
}

std::optional<size_t> EmparejamientoEnOrden::pareja_mas_temprana(size_t i) const {
  if (i >= n_) return std::nullopt;
  const Valor& optimo = despues(0, 0);
  for (size_t j = 0; j < m_; ++j) {
    const auto& c = costo(i, j);
    if (!c) continue;
    const Valor& resto = despues(i + 1, j + 1);
    const Valor v = con_par(antes(i, j), *c);
    // Head, this pair and tail together must equal the optimum; j rises, so the first match is the
    // earliest.
    if (Valor{v.pares + resto.pares, sumar_saturado(v.costo, resto.costo)} == optimo) return j;
  }
  return std::nullopt;
}

}  // namespace orquil

// The in-order pairing against every non-crossing pairing of small random lists, tried one by one.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "core/emparejamiento.hpp"

namespace orquil {
namespace {

struct Optimo {
  int64_t pares = -1, costo = 0;
  std::vector<std::vector<std::optional<size_t>>> parejas;  // every pairing of that value
};

// Every non-crossing pairing, by recursion over the first list: its element i stays unpaired or
// takes a partner after the last one taken.
void recorrer(size_t n, size_t m, const std::vector<std::vector<std::optional<int64_t>>>& costos, size_t i,
              size_t desde, std::vector<std::optional<size_t>>& actual, int64_t pares, int64_t costo, Optimo& o) {
  if (i == n) {
    if (pares > o.pares || (pares == o.pares && costo < o.costo)) {
      o = Optimo{pares, costo, {}};
    }
    if (pares == o.pares && costo == o.costo) o.parejas.push_back(actual);
    return;
  }
  actual[i].reset();
  recorrer(n, m, costos, i + 1, desde, actual, pares, costo, o);
  for (size_t j = desde; j < m; ++j) {
    if (!costos[i][j]) continue;
    actual[i] = j;
    recorrer(n, m, costos, i + 1, j + 1, actual, pares + 1, costo + *costos[i][j], o);
  }
  actual[i].reset();
}

TEST(EmparejamientoEnOrden, IgualQueProbarCadaEmparejamiento) {
  std::mt19937 azar(128);
  auto entre = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(azar); };
  for (int ronda = 0; ronda < 3000; ++ronda) {
    const size_t n = size_t(entre(0, 5)), m = size_t(entre(0, 5));
    std::vector<std::vector<std::optional<int64_t>>> costos(n, std::vector<std::optional<int64_t>>(m));
    const int tope = entre(0, 1) ? 3 : 50;  // few distinct costs make many ties
    for (auto& fila : costos)
      for (auto& c : fila)
        if (entre(0, 3) > 0) c = entre(0, tope);
    SCOPED_TRACE("ronda " + std::to_string(ronda));
    Optimo o;
    std::vector<std::optional<size_t>> actual(n);
    recorrer(n, m, costos, 0, 0, actual, 0, 0, o);

    const EmparejamientoEnOrden e(n, m, [&](size_t i, size_t j) { return costos[i][j]; });
    const auto parejas = e.parejas();
    ASSERT_EQ(parejas.size(), n);
    bool es_optimo = false;
    for (const auto& p : o.parejas) es_optimo = es_optimo || p == parejas;
    EXPECT_TRUE(es_optimo) << "not a best pairing";
    for (size_t i = 0; i < n; ++i) {
      std::optional<size_t> temprana;
      for (const auto& p : o.parejas)
        if (p[i] && (!temprana || *p[i] < *temprana)) temprana = p[i];
      EXPECT_EQ(e.pareja_mas_temprana(i), temprana) << i;
    }
  }
}

}  // namespace
}  // namespace orquil

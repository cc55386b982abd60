#include "core/tabla_por_id.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orquil {
namespace {

using Tabla = TablaPorId<std::string>;

// The rows as an ordered map holds them, to compare with one.
std::map<int64_t, std::string> como_mapa(const Tabla& t) {
  std::map<int64_t, std::string> m;
  for (const auto& [id, v] : t) m.emplace(id, v);
  return m;
}

bool en_orden(const Tabla& t) {
  int64_t antes = INT64_MIN;
  for (const auto& [id, v] : t) {
    if (id <= antes) return false;
    antes = id;
  }
  return true;
}

// Rows read in any order, some of them unreadable: the table holds what a map fed the same rows
// holds, in id order, the first row of an id kept.
TEST(TablaPorId, LeidaEnCualquierOrdenQuedaComoUnMapa) {
  const std::vector<std::pair<int64_t, std::string>> filas = {
      {5, "e"}, {7, "g"}, {2, "b"}, {9, "ilegible"}, {7, "otra g"}, {1, "a"}, {12, "l"}, {6, "f"}};
  Tabla t;
  std::map<int64_t, std::string> m;
  for (const auto& [id, v] : filas) {
    t.agregar_leyendo([&](std::string& fila) -> std::optional<int64_t> {
      if (v == "ilegible") return std::nullopt;
      fila = v;
      return id;
    });
    if (v != "ilegible") m.emplace(id, v);
  }
  EXPECT_TRUE(en_orden(t));
  EXPECT_EQ(como_mapa(t), m);
  EXPECT_EQ(t.at(7), "g");
  EXPECT_FALSE(t.contains(9));
  EXPECT_EQ(t.lower_bound(8)->first, 12);
}

// Changes of every kind at once, as the library's change log names them: a row changed in
// place, one gone, one new at the end, others new between existing ones, an id named twice in
// the rows read; the table equals the map that takes the same changes.
TEST(TablaPorId, LosCambiosDejanLoQueDejaUnMapa) {
  Tabla t = Tabla::de_filas({{10, "j"}, {20, "t"}, {30, "d"}, {40, "c"}, {50, "q"}});
  auto m = como_mapa(t);
  const std::vector<int64_t> ids = {40, 20, 35, 5, 60, 30, 99};
  Tabla leidas = Tabla::de_filas({{60, "nueva al final"}, {35, "entre 30 y 40"}, {20, "cambiada"}, {5, "primera"},
                                  {35, "entre 30 y 40, leída otra vez"}, {30, "también cambiada"}});
  for (int64_t id : ids) m.erase(id);
  for (const auto& [id, v] : leidas) m[id] = v;
  t.cambiar(ids, std::move(leidas));
  EXPECT_TRUE(en_orden(t));
  EXPECT_EQ(como_mapa(t), m);
  EXPECT_EQ(t.at(35), "entre 30 y 40, leída otra vez");
  EXPECT_FALSE(t.contains(40));
}

}  // namespace
}  // namespace orquil

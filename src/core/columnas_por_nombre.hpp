#pragma once
// A select list written once as named columns: the statement's text and each column's position
// both come from it at compile time, so a reader asks for a column by its name and a column added,
// removed or moved in the list can never leave a reader on the wrong position. A name the list
// lacks does not compile.
#include <array>
#include <cstddef>
#include <string_view>

namespace orquil {

struct ColumnaConsulta {
  std::string_view nombre;     // what the reader asks for
  std::string_view expresion;  // what the statement selects
};

// The position of `nombre` in `columnas`.
template <size_t N>
consteval int indice_columna(const std::array<ColumnaConsulta, N>& columnas, std::string_view nombre) {
  for (size_t i = 0; i < N; ++i)
    if (columnas[i].nombre == nombre) return static_cast<int>(i);
  throw "la lista no tiene esa columna";
}

namespace detalle {

template <size_t N>
constexpr size_t largo_lista(const std::array<ColumnaConsulta, N>& columnas) {
  size_t n = 0;
  for (size_t i = 0; i < N; ++i) n += columnas[i].expresion.size() + (i ? 2 : 0);
  return n;
}

}  // namespace detalle

// The expressions of `Columnas` joined by ", ", as one NUL-terminated text made at compile time.
template <const auto& Columnas>
constexpr auto lista_columnas() {
  std::array<char, detalle::largo_lista(Columnas) + 1> texto{};
  size_t k = 0;
  for (size_t i = 0; i < Columnas.size(); ++i) {
    if (i) {
      texto[k++] = ',';
      texto[k++] = ' ';
    }
    for (char ch : Columnas[i].expresion) texto[k++] = ch;
  }
  texto[k] = '\0';
  return texto;
}

}  // namespace orquil

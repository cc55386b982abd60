#pragma once
// A select list written once, as named columns: its SQL text is joined from the list and a row
// reader finds each column's position by name, both at compile time. A column added, removed or
// moved in the list moves every read with it, and reading a name the list lacks does not compile.
//
//   inline constexpr auto kColumnasX = std::to_array<Columna>({
//       {"id", "c.id"},
//       {"duracion", "MAX(1.0, c.duracion)"},
//   });
//   bd.preparar(std::string("SELECT ") + texto_columnas<kColumnasX> + " FROM ...");
//   c.duracion = f.real(primera + columna<kColumnasX, "duracion">());
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace orquil {

struct Columna {
  std::string_view nombre;  // how a reader asks for it
  std::string_view sql;     // what the select list reads
};

// A column's name as a template argument: only a string literal.
template <size_t N>
struct NombreColumna {
  consteval NombreColumna(const char (&s)[N]) { std::copy_n(s, N, texto); }  // NOLINT: implicit by design
  constexpr std::string_view vista() const { return {texto, N - 1}; }
  char texto[N]{};
};

namespace detalle_columnas {

template <size_t N>
constexpr int indice(const std::array<Columna, N>& lista, std::string_view nombre) {
  for (size_t i = 0; i < N; ++i)
    if (lista[i].nombre == nombre) return static_cast<int>(i);
  return -1;
}

template <size_t N>
constexpr bool nombres_unicos(const std::array<Columna, N>& lista) {
  for (size_t i = 0; i < N; ++i)
    if (indice(lista, lista[i].nombre) != static_cast<int>(i)) return false;
  return true;
}

template <size_t N>
constexpr size_t largo_texto(const std::array<Columna, N>& lista) {
  size_t n = 0;
  for (const Columna& c : lista) n += c.sql.size();
  return n + (N > 0 ? 2 * (N - 1) : 0);
}

// The list's SQL, ", "-separated and NUL-terminated.
template <const auto& kLista>
inline constexpr auto kTexto = [] {
  std::array<char, largo_texto(kLista) + 1> t{};
  size_t i = 0;
  for (size_t c = 0; c < kLista.size(); ++c) {
    if (c > 0) {
      t[i++] = ',';
      t[i++] = ' ';
    }
    for (char ch : kLista[c].sql) t[i++] = ch;
  }
  return t;
}();

}  // namespace detalle_columnas

// The position of the column `kNombre` in `kLista`, counted from the list's first column.
template <const auto& kLista, NombreColumna kNombre>
consteval int columna() {
  static_assert(detalle_columnas::nombres_unicos(kLista), "two columns of the list share a name");
  constexpr int i = detalle_columnas::indice(kLista, kNombre.vista());
  static_assert(i >= 0, "the column list has no column of that name");
  return i;
}

// The list's select text: "c.id, MAX(1.0, c.duracion)".
template <const auto& kLista>
inline constexpr const char* texto_columnas = detalle_columnas::kTexto<kLista>.data();

}  // namespace orquil

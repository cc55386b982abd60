#pragma once
// The library category that items made by the voice features are filed under, created on first
// use at the end of the category list.
#include <cstdint>
#include <string>

#include "core/bd.hpp"

namespace orquil {

// The id of the category of that name (found regardless of ASCII case, as the table compares
// names), created with the class and colour when missing. Throws ErrorBd.
inline int64_t asegurar_categoria(Bd& bd, const std::string& nombre, const std::string& clase,
                                  const std::string& color) {
  auto c = bd.consultar("SELECT id FROM categorias WHERE nombre = ?1", nombre);
  if (c.paso()) return c.entero(0);
  bd.ejecutar(
      "INSERT INTO categorias (nombre, clase, color, orden, mezcla_seg) VALUES (?1, ?2, ?3, "
      "(SELECT COALESCE(MAX(orden) + 1, 0) FROM categorias), 0)",
      nombre, clase, color);
  return bd.ultimo_id();
}

}  // namespace orquil

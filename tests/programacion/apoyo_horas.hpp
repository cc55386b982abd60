#pragma once
// Support for the hour-structure suites: a direct connection to the test's own database, for
// reading what the commands stored and for writing rows the commands would never write.
#include <gtest/gtest.h>

#include <string>

#include "apoyo.hpp"
#include "core/base.hpp"

namespace orquil::prueba {

inline Bd base_de(ContextoPrueba& p) {
  auto bd = abrir_base(p.carpeta.ruta() / "datos");
  if (!bd) throw std::runtime_error(bd.error());
  return std::move(bd).valor();
}

// One integer of a single-row query.
inline int64_t contar(Bd& bd, const std::string& sql) {
  auto s = bd.preparar(sql);
  if (!s.paso()) return -1;
  return s.entero(0);
}

// The record `base` with the members of `cambios` replaced or added.
inline json con(json base, const json& cambios) {
  for (auto& [k, v] : cambios.items()) base[k] = v;
  return base;
}

}  // namespace orquil::prueba

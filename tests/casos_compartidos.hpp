#pragma once
// The tables of cases in tests/casos/, which the page's suites read too: one rule, one table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.hpp"

namespace orquil::prueba {

inline json leer_casos(const std::string& nombre) {
  const auto ruta = std::filesystem::path(ORQUIL_CASOS) / nombre;
  std::ifstream archivo(ruta);
  if (!archivo) {
    ADD_FAILURE() << "no se pudo abrir " << ruta;
    return json::array();
  }
  json casos = json::parse(archivo);
  EXPECT_TRUE(casos.is_array() && !casos.empty()) << ruta;
  return casos;
}

}  // namespace orquil::prueba

#pragma once
// The program under test. CTest hands each suite its path in ORQUIL_BINARIO_PRUEBA, so the path
// stays out of the compile line and one compiled test object serves every build folder; run by
// hand from the build folder, a suite finds ./orquil.
#include <cstdlib>

inline const char* orquil_binario_prueba() {
  const char* b = std::getenv("ORQUIL_BINARIO_PRUEBA");
  return b && *b ? b : "./orquil";
}

#define ORQUIL_BINARIO (orquil_binario_prueba())

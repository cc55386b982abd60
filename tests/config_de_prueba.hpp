#pragma once
// Every test of a program that includes this (from one of its files) seals with a master key of its
// own, in a config folder made for the run, so the operator's real key file is never read, created
// or changed.
#include <cstdlib>

#include "apoyo.hpp"

namespace orquil::prueba {

inline const bool kCarpetaConfigPropia = [] {
  static CarpetaTemporal carpeta;
  setenv("XDG_CONFIG_HOME", carpeta.ruta().c_str(), 1);
  return true;
}();

}  // namespace orquil::prueba

// Every test of this program seals with a master key of its own, in a config folder made for the
// run, so the operator's real key file is never read, created or changed.
#include <cstdlib>

#include "apoyo.hpp"

namespace {

const bool kCarpetaConfig = [] {
  static orquil::prueba::CarpetaTemporal carpeta;
  setenv("XDG_CONFIG_HOME", carpeta.ruta().c_str(), 1);
  return true;
}();

}  // namespace

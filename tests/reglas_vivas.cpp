// Linked into every test program: before any test runs, a broken thread rule aborts this process
// and every program it starts (the server, a death test's child), which inherit the environment.
#include <cstdlib>

#include "core/reglas_hilos.hpp"

namespace {
const bool kVivas = [] { return ::setenv(orquil::detalle_reglas::kVariableAbortar, "1", 1) == 0; }();
}  // namespace

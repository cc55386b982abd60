// Linked into every test program: before any test runs, the thread rules are judged in this process
// and in every program it starts (the server, a death test's child), which inherit the environment.
#include <cstdlib>

namespace {
const bool kVivas = [] { return ::setenv("ORQUIL_REGLAS_HILOS", "1", 1) == 0; }();
}  // namespace

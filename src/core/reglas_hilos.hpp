#pragma once
// The rules the program's threads keep, checked where they matter instead of only written down:
//
// - ORQUIL_REGLA(condición, "regla"): compiled in where CMake's ORQUIL_REGLAS_HILOS is on (every
//   build type but Release and MinSizeRel) and judged only in a process whose environment has
//   ORQUIL_REGLAS_HILOS=1, which every test suite sets for itself and for the programs it starts.
//   There a broken rule prints which rule and where, then aborts, so the test or the sanitizer run
//   that broke it stops with the cause instead of a wrong answer much later. The station's own
//   program, even started from that same build (`make run`), never stops the air on a check.
//   Without the option the condition is compiled, never evaluated, so it cannot rot.
// - Cerrojo: a mutex that clang's thread-safety analysis knows (`make analisis-hilos`), and that in
//   the checked builds knows which thread holds it, so a rule can say "with this lock held".
// - The annotation macros, for the members a lock guards and the functions that need it held; they
//   expand to nothing under compilers without the analysis.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#if defined(__clang__)
#define ORQUIL_ANALISIS_HILOS(x) __attribute__((x))
#else
#define ORQUIL_ANALISIS_HILOS(x)
#endif

#define ORQUIL_CAPACIDAD(x) ORQUIL_ANALISIS_HILOS(capability(x))
#define ORQUIL_CON_ALCANCE ORQUIL_ANALISIS_HILOS(scoped_lockable)
#define ORQUIL_GUARDADO_POR(x) ORQUIL_ANALISIS_HILOS(guarded_by(x))
#define ORQUIL_REQUIERE(...) ORQUIL_ANALISIS_HILOS(requires_capability(__VA_ARGS__))
#define ORQUIL_EXCLUYE(...) ORQUIL_ANALISIS_HILOS(locks_excluded(__VA_ARGS__))
#define ORQUIL_ADQUIERE(...) ORQUIL_ANALISIS_HILOS(acquire_capability(__VA_ARGS__))
#define ORQUIL_INTENTA_ADQUIRIR(...) ORQUIL_ANALISIS_HILOS(try_acquire_capability(__VA_ARGS__))
#define ORQUIL_LIBERA(...) ORQUIL_ANALISIS_HILOS(release_capability(__VA_ARGS__))
#define ORQUIL_AFIRMA_SOSTENIDO(x) ORQUIL_ANALISIS_HILOS(assert_capability(x))

namespace orquil {

namespace detalle_reglas {
[[noreturn]] inline void regla_rota(const char* regla, const char* condicion, const char* archivo, int linea,
                                    const char* funcion) {
  std::fprintf(stderr, "[ORQUIL] Regla de hilos rota: %s\n  (%s) en %s:%d, %s\n", regla, condicion, archivo, linea,
               funcion);
  std::fflush(stderr);
  std::abort();
}
}  // namespace detalle_reglas

#if defined(ORQUIL_REGLAS_HILOS) && ORQUIL_REGLAS_HILOS
inline constexpr bool kReglasHilos = true;
// Whether this process judges the rules: read once, from ORQUIL_REGLAS_HILOS=1 in its environment.
inline bool reglas_hilos_vivas() {
  static const bool vivas = [] {
    const char* v = std::getenv("ORQUIL_REGLAS_HILOS");
    return v && v[0] == '1' && v[1] == '\0';
  }();
  return vivas;
}
#define ORQUIL_REGLA(condicion, regla)                                                       \
  do {                                                                                       \
    if (::orquil::reglas_hilos_vivas() && !(condicion)) [[unlikely]]                         \
      ::orquil::detalle_reglas::regla_rota(regla, #condicion, __FILE__, __LINE__, __func__); \
  } while (false)
#else
inline bool reglas_hilos_vivas() { return false; }
inline constexpr bool kReglasHilos = false;
#define ORQUIL_REGLA(condicion, regla) \
  do {                                 \
    if (false) {                       \
      (void)(condicion);               \
      (void)(regla);                   \
    }                                  \
  } while (false)
#endif

// A mutex the analysis knows; usable with std::lock_guard, std::unique_lock and
// std::condition_variable_any (which lock and unlock it through these very functions, so it always
// knows its holder). Without the checks it is a std::mutex and nothing more.
class ORQUIL_CAPACIDAD("mutex") Cerrojo {
 public:
  void lock() ORQUIL_ADQUIERE() {
    m_.lock();
    anotar();
  }
  bool try_lock() ORQUIL_INTENTA_ADQUIRIR(true) {
    if (!m_.try_lock()) return false;
    anotar();
    return true;
  }
  void unlock() ORQUIL_LIBERA() {
    if constexpr (kReglasHilos) dueno_.store(std::thread::id(), std::memory_order_relaxed);
    m_.unlock();
  }
  // Whether the calling thread holds it (always true where the checks are off: only rules ask).
  bool sostenido() const {
    if constexpr (kReglasHilos) return dueno_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    return true;
  }
  // Tells the analysis that the calling thread holds it, where it cannot see that (a lambda run
  // under the lock), and checks it.
  void afirmar_sostenido() const ORQUIL_AFIRMA_SOSTENIDO(this) {
    ORQUIL_REGLA(sostenido(), "este cerrojo debía estar tomado por el hilo que llama");
  }

 private:
  void anotar() {
    if constexpr (kReglasHilos) dueno_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  std::mutex m_;
  // Written only by the holder; another thread reading it can only ever see an id that is not its
  // own, so relaxed order answers "do I hold it" exactly.
  std::atomic<std::thread::id> dueno_{};
};

// The lock held for a scope, which the analysis follows (std::lock_guard and std::unique_lock are
// not annotated in the standard library this program builds with). It may be let go and taken
// again inside the scope, and waited on with std::condition_variable_any.
class ORQUIL_CON_ALCANCE CerrojoTomado {
 public:
  explicit CerrojoTomado(Cerrojo& c) ORQUIL_ADQUIERE(c) : c_(c) { c_.lock(); }
  ~CerrojoTomado() ORQUIL_LIBERA() {
    if (tomado_) c_.unlock();
  }
  CerrojoTomado(const CerrojoTomado&) = delete;
  void lock() ORQUIL_ADQUIERE() {
    c_.lock();
    tomado_ = true;
  }
  void unlock() ORQUIL_LIBERA() {
    tomado_ = false;
    c_.unlock();
  }

 private:
  Cerrojo& c_;
  bool tomado_ = true;
};

}  // namespace orquil

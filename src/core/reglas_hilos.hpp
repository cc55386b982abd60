#pragma once
// The rules the program's threads keep, checked where they matter instead of only written down:
//
// - ORQUIL_REGLA(condición, "regla"): a cheap condition, judged wherever the CMake option
//   ORQUIL_REGLAS_HILOS (and the compile definition of the same name it sets) is on, the default of
//   every build type. What a broken rule does is the environment's choice: in a process whose
//   environment has ORQUIL_ABORTAR_EN_REGLA_ROTA=1, which every test suite sets for itself and for
//   the programs it starts, it prints which rule and where, then aborts, so the test or the
//   sanitizer run that broke it stops with the cause instead of a wrong answer much later.
//   Everywhere else (the station) it prints the same line once per rule and goes on: the air never
//   stops on a check, and the first sign of a broken rule is on standard error the moment it
//   breaks. Without the option the condition is compiled, never evaluated, so it cannot rot.
// - Cerrojo: a mutex that clang's thread-safety analysis knows (`make analisis-hilos`), that knows
//   which thread holds it, so a rule can say "with this lock held", and that may take a place in
//   the order locks nest in (OrdenCerrojo below): taking it while holding one of its place or later
//   is a broken rule.
// - The annotation macros, for the members a lock guards and the functions that need it held; they
//   expand to nothing under compilers without the analysis.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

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

// The order in which locks nest. A thread that holds a lock of one place takes only locks of later
// places; locks of no place (Ninguno) take part in no nesting. Two locks of the same place are never
// held together (two connections, two memories). Written here, in one list, so a lock's place is
// read beside every other one's; each lock names its place where it is declared.
enum class OrdenCerrojo : unsigned char {
  Ninguno = 0,
  // A live input's start (the microphone, the relay), one at a time: held across the whole start,
  // which waits on its card and takes its record, the device layer and the mix.
  ArranqueEntrada,
  // A live input's record (the microphone's stop, the relay on air, the level meter): the relay's
  // source goes into the mix under it, so the mix lock comes inside.
  RegistroEntrada,
  // What the page is told of the microphone, told under it so the changes reach it in order: the
  // event hub's lock is taken inside.
  SituacionMicrofono,
  // The event hub's list of subscriptions: publishing walks it and hands each event to a
  // connection's stream, so a connection's lock is taken under it.
  SuscripcionesEventos,
  // One HTTP connection: everything a request or an answer moves is read and written under it.
  Conexion,
  // The server core's list of connections handed back to its loop: a connection is handed back
  // with its own lock held.
  NucleoServidor,
  // A memory's own lock (rotation, generation, counted plays): its reads and its writes in place.
  Memoria,
  // A memory's loan counter, taken under the memory's lock when a loan is made, and alone when the
  // last copy of a loan goes.
  PrestamosMemoria,
  // The database connections kept idle for the next command: those it lets go are closed and
  // counted out under it.
  PoolConexionesBd,
  // The count of the database connections open in the process, which an orderly stop waits on.
  AbiertasBd,
  // The count of this process's writers waiting for the database's write lock: taken from inside
  // a statement, whatever its caller holds, and around nothing.
  EsperaEscrituraBd,
  // The pre-listen's command channel: its player starts under it, with the process's device layer.
  CanalPreescucha,
  // The process's device layer, chosen (a sound server asked, for up to a second and a half) under
  // it.
  CapaDelProceso,
  // Which device layer serves now, the sound server's or the null one (made under it).
  CapaSistema,
  // The air card's state: the pre-listen's output is closed under it, so that none of its callbacks
  // runs once the air is asked for, and the device layer's lock is taken inside.
  SalidaElegida,
  // The null device layer: its clock runs the outputs' and captures' callbacks under it, so the
  // mix, the engine's taps, a capture's buffer and a capture's alarm come inside.
  CapaNula,
  // The engine's taps, then one tap: the mixer takes them only after it let go of the mix lock, so
  // they come before it, and a tap taken under the mix lock is a broken rule.
  TomasMotor,
  TomaStreaming,
  // The engine's mix: taken by the mixer for each block and by the commands that change what
  // plays; inside it only a playing source's own locks, the places below.
  MezclaMotor,
  // A file source's decoder: a seek decodes the new place at once, under the mix lock.
  FuenteDecodificada,
  // A live source's queue of samples (the microphone, a relay): pulled by the mixer under the mix
  // lock, filled by a capture's callback.
  BufferFuente,
  // The rest take nothing inside: the file reader's list, a microphone's alarm, the pre-listen's
  // settings, the decks' record, the silence watchdog's end, the request to give memory back.
  LectorFuentes,
  DespertadorMicrofono,
  AjustesPreescucha,
  RegistroPletinas,
  FinVigilancia,
  SueltaMemoria,
  // One lane's queue and threads: a job may be posted with any other lock held, and the job (run
  // on the sender's own thread too) and a thread's start take nothing under it.
  Carril,
};

namespace detalle_reglas {
// The environment switch that makes a broken rule abort the process.
inline constexpr const char* kVariableAbortar = "ORQUIL_ABORTAR_EN_REGLA_ROTA";
// Whether a broken rule stops this process (ORQUIL_ABORTAR_EN_REGLA_ROTA=1: the suites) or is told
// once and survived (the station). Read once.
inline bool reglas_detienen_en_el_proceso() {
  static const bool detienen = [] {
    const char* v = std::getenv(kVariableAbortar);
    return v && v[0] == '1' && v[1] == '\0';
  }();
  return detienen;
}
// Set by a test on its own thread to see what the station does with a broken rule.
inline thread_local bool t_como_en_la_emisora = false;
inline bool reglas_detienen() { return reglas_detienen_en_el_proceso() && !t_como_en_la_emisora; }

inline void regla_rota(std::atomic<bool>& dicha, const char* regla, const char* condicion, const char* archivo,
                       int linea, const char* funcion) {
  const bool detiene = reglas_detienen();
  if (!detiene && dicha.exchange(true, std::memory_order_relaxed)) return;
  std::fprintf(stderr, "[ORQUIL] Regla de hilos rota: %s\n  (%s) en %s:%d, %s\n", regla, condicion, archivo, linea,
               funcion);
  std::fflush(stderr);
  if (detiene) std::abort();
}
}  // namespace detalle_reglas

#if defined(ORQUIL_REGLAS_HILOS) && ORQUIL_REGLAS_HILOS
inline constexpr bool kReglasHilos = true;
// Whether this process stops on a broken rule (the suites); elsewhere a broken rule is told once.
inline bool reglas_hilos_vivas() { return detalle_reglas::reglas_detienen(); }
// While it lives, broken rules on the calling thread are told and survived, as in the station.
class ReglasComoEnLaEmisora {
 public:
  ReglasComoEnLaEmisora() : antes_(std::exchange(detalle_reglas::t_como_en_la_emisora, true)) {}
  ~ReglasComoEnLaEmisora() { detalle_reglas::t_como_en_la_emisora = antes_; }
  ReglasComoEnLaEmisora(const ReglasComoEnLaEmisora&) = delete;

 private:
  bool antes_;
};
// Each rule's place in the code remembers that it has been told, so a rule broken on every block of
// the air is one line on standard error, not a flood.
#define ORQUIL_REGLA(condicion, regla)                                                                            \
  do {                                                                                                            \
    if (!(condicion)) [[unlikely]] {                                                                              \
      static ::std::atomic<bool> orquil_regla_dicha_{false};                                                      \
      ::orquil::detalle_reglas::regla_rota(orquil_regla_dicha_, regla, #condicion, __FILE__, __LINE__, __func__); \
    }                                                                                                             \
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

namespace detalle_reglas {
// The ordered locks the calling thread holds, in the order taken (a few at most: past the room
// here, the deepest ones are not checked).
struct CerrojosDelHilo {
  static constexpr int kMaximo = 8;
  OrdenCerrojo tomados[kMaximo];
  int cuantos = 0;

  bool puede_tomar(OrdenCerrojo nivel) const {
    for (int i = 0; i < cuantos && i < kMaximo; ++i)
      if (tomados[i] >= nivel) return false;
    return true;
  }
  void tomar(OrdenCerrojo nivel) {
    if (cuantos < kMaximo) tomados[cuantos] = nivel;
    ++cuantos;
  }
  void soltar(OrdenCerrojo nivel) {
    if (cuantos > kMaximo) {
      --cuantos;
      return;
    }
    for (int i = cuantos - 1; i >= 0; --i) {
      if (tomados[i] != nivel) continue;
      for (int j = i; j + 1 < cuantos; ++j) tomados[j] = tomados[j + 1];
      --cuantos;
      return;
    }
  }
};
inline CerrojosDelHilo& cerrojos_del_hilo() {
  thread_local CerrojosDelHilo c;
  return c;
}

inline const char* nombre_lugar(OrdenCerrojo l) {
  switch (l) {
    case OrdenCerrojo::Ninguno:
      return "ninguno";
    case OrdenCerrojo::ArranqueEntrada:
      return "arranque de una entrada";
    case OrdenCerrojo::RegistroEntrada:
      return "registro de una entrada";
    case OrdenCerrojo::SituacionMicrofono:
      return "situación del micrófono";
    case OrdenCerrojo::SuscripcionesEventos:
      return "suscripciones de eventos";
    case OrdenCerrojo::Conexion:
      return "conexión";
    case OrdenCerrojo::NucleoServidor:
      return "núcleo del servidor";
    case OrdenCerrojo::Memoria:
      return "memoria";
    case OrdenCerrojo::PrestamosMemoria:
      return "préstamos de una memoria";
    case OrdenCerrojo::PoolConexionesBd:
      return "conexiones de la base en espera";
    case OrdenCerrojo::AbiertasBd:
      return "conexiones de la base abiertas";
    case OrdenCerrojo::EsperaEscrituraBd:
      return "escritores que esperan a la base";
    case OrdenCerrojo::CanalPreescucha:
      return "canal de la pre-escucha";
    case OrdenCerrojo::CapaDelProceso:
      return "capa de audio del proceso";
    case OrdenCerrojo::CapaSistema:
      return "capa de audio que sirve";
    case OrdenCerrojo::SalidaElegida:
      return "tarjeta del aire";
    case OrdenCerrojo::CapaNula:
      return "capa de audio nula";
    case OrdenCerrojo::TomasMotor:
      return "tomas del motor";
    case OrdenCerrojo::TomaStreaming:
      return "toma de un streaming";
    case OrdenCerrojo::MezclaMotor:
      return "mezcla del motor";
    case OrdenCerrojo::FuenteDecodificada:
      return "decodificador de un archivo";
    case OrdenCerrojo::BufferFuente:
      return "muestras de una fuente en vivo";
    case OrdenCerrojo::LectorFuentes:
      return "lector de archivos";
    case OrdenCerrojo::DespertadorMicrofono:
      return "despertador del micrófono";
    case OrdenCerrojo::AjustesPreescucha:
      return "ajustes de la pre-escucha";
    case OrdenCerrojo::RegistroPletinas:
      return "registro de las pletinas";
    case OrdenCerrojo::FinVigilancia:
      return "fin del vigía del silencio";
    case OrdenCerrojo::SueltaMemoria:
      return "memoria que se devuelve";
    case OrdenCerrojo::Carril:
      return "carril";
  }
  return "?";
}

// A lock taken out of order: told with the places held and the one taken, once per place taken.
[[gnu::noinline, gnu::cold]] inline void fuera_de_orden(OrdenCerrojo lugar) {
  static std::atomic<bool> dichas[256];
  const auto& c = cerrojos_del_hilo();
  char regla[256];
  int n = std::snprintf(regla, sizeof regla, "el cerrojo de %s se toma con el de", nombre_lugar(lugar));
  for (int i = 0; i < c.cuantos && i < CerrojosDelHilo::kMaximo && n > 0 && n < static_cast<int>(sizeof regla); ++i)
    n += std::snprintf(regla + n, sizeof regla - n, "%s %s", i ? "," : "", nombre_lugar(c.tomados[i]));
  if (n > 0 && n < static_cast<int>(sizeof regla))
    std::snprintf(regla + n, sizeof regla - n, " en mano, fuera del orden de OrdenCerrojo");
  regla_rota(dichas[static_cast<unsigned char>(lugar)], regla, "puede_tomar(lugar)", __FILE__, __LINE__, __func__);
}
}  // namespace detalle_reglas

// A mutex the analysis knows; usable with std::lock_guard, std::unique_lock and
// std::condition_variable_any (which lock and unlock it through these very functions, so it always
// knows its holder). Without the checks it is a std::mutex and nothing more.
class ORQUIL_CAPACIDAD("mutex") Cerrojo {
 public:
  Cerrojo() = default;
  explicit Cerrojo(OrdenCerrojo lugar) : lugar_(lugar) {}
  Cerrojo(const Cerrojo&) = delete;
  Cerrojo& operator=(const Cerrojo&) = delete;

  void lock() ORQUIL_ADQUIERE() {
    // Judged before waiting: a lock taken out of order is told even where it would deadlock.
    if constexpr (kReglasHilos) {
      if (lugar_ != OrdenCerrojo::Ninguno && !detalle_reglas::cerrojos_del_hilo().puede_tomar(lugar_)) [[unlikely]]
        detalle_reglas::fuera_de_orden(lugar_);
    }
    m_.lock();
    anotar();
  }
  bool try_lock() ORQUIL_INTENTA_ADQUIRIR(true) {
    if (!m_.try_lock()) return false;
    anotar();
    return true;
  }
  void unlock() ORQUIL_LIBERA() {
    if constexpr (kReglasHilos) {
      dueno_.store(std::thread::id(), std::memory_order_relaxed);
      if (lugar_ != OrdenCerrojo::Ninguno) detalle_reglas::cerrojos_del_hilo().soltar(lugar_);
    }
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
    if constexpr (kReglasHilos) {
      dueno_.store(std::this_thread::get_id(), std::memory_order_relaxed);
      if (lugar_ != OrdenCerrojo::Ninguno) detalle_reglas::cerrojos_del_hilo().tomar(lugar_);
    }
  }
  std::mutex m_;
  const OrdenCerrojo lugar_ = OrdenCerrojo::Ninguno;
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
  // Lets the lock go for the rest of the scope from a function the scope was handed to, before
  // what must run without it (a connection's goodbye, a request's handler). The analysis cannot
  // follow a scope passed by reference and counts the lock held until the scope ends: only what
  // touches no member it guards may follow, and the scope's owner returns right after.
  void soltar_hasta_el_final() ORQUIL_ANALISIS_HILOS(no_thread_safety_analysis) {
    tomado_ = false;
    c_.unlock();
  }

 private:
  Cerrojo& c_;
  bool tomado_ = true;
};

}  // namespace orquil

#pragma once
// Every thread of the program starts here, with a name that `top -H`, `ps -L` and a debugger show,
// so a busy or stuck thread says what it is. The whole list, with who starts it and how long it lives
// (a name on a line of its own; the lines below it that start further right say more of it). "The
// start" is the server's or the window's: those modes start the engine; a one-command run starts
// none of that. A name marked "(fondo)" runs below the air, with whatever it starts
// (lanzar_hilo_de_fondo); the others at the program's own priority. The lanes' threads, one name
// per lane, are the table of core/carriles.hpp, which gives each lane's priority: none starts
// before its lane's first job, and each lives to the end. `tests/shell/hilos_test.cpp`
// compares both lists with the threads a running server shows and with `docs/arquitectura.md`.
//
//   name            owner and what it does                  lifetime
//   orquil          main.cpp: the mode's own thread, named  the whole run
//                   after the program (orquil-ventana in the window); in server mode the server's
//                   first leader, and the closing after a stop
//   servidor        shell: spare threads of the server's    one from the server's start, another whenever
//                   loop; each takes the lead while the     the leader steps aside with none spare; all
//                   thread that led runs a quick lane's job to the server's stop (a handful at most)
//   piezas          (fondo) shell: writes an answer sent    while that answer is sent (one per connection at most)
//                   in pieces
//   motor           shell: the audio engine                 as long as its station (Contexto): the
//                                                           whole run (server and window)
//   silencio        shell: the silence watchdog             as long as its station (Contexto): the
//                                                           whole run (server and window)
//   memoria         core: gives the memory pools' free     as long as its station (Contexto)
//                   pages back after a batch of threads
//                   that end (an import's, an analysis')
//   carga-decod     shell: loads the decoder's libraries  from the start until they are loaded
//                   in the background (batch class)      (or a first file decoded at the program's
//                                                         priority takes over)
//   parada          shell: reads the stop signals           the whole run (server mode)
//   parada-cierre   shell: tells the server to stop (only   a moment, after the first stop signal
//                   `detener()`; the closing runs on orquil)
//   abre-archivo    audio: opens a file the engine will     while that file opens (one per deck and one
//                   play, off the engine's thread           for the cartridges at most)
//   lector          audio: reads ahead of every file the    the engine's whole run
//                   engine plays
//   salida-nula     audio: the null output's clock          from the first use of the null sound layer
//                                                           (ORQUIL_AUDIO=nulo, or no sound server) to the end
//   orquil-pulse    audio: the sound server's connection    from the first use of the sound server to the end
//                   (PulseAudio's own loop, named by us)
//   emisora-dec     audio: decodes a relayed station        while the relay runs
//   emisora-red     audio: downloads a relayed station      while the relay runs
//   captura         audio: a card or system-sound relay     while the relay runs
//   relevo-cierre   audio: fades out a stopped relay        a second or two
//   microfono       audio: the microphone                   while the microphone is on
//   preescucha      audio: the pre-listen player            from the first pre-listen to the end
//   importa         (fondo) library: tag reading, import    one job (at most 6)
//   analiza         (fondo) library: loudness, cue analysis one job (at most 4)
//   sonoridad       (fondo) library: one file's loudness    while that file is measured, if a processor is idle
//                   meter
//   etiquetas       (fondo) library: completing tags        one job
//   flujo           streaming: one per account on air       while that stream runs
//   flujo-cierre    streaming: closes a stopped stream      until its connection is closed
//
// A thread a library starts without a name of its own (libcurl's name lookups) shows under the name
// of the thread that started it. The window program's toolkit starts threads of its own besides.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/carriles.hpp"
#include "core/errores_sistema.hpp"
#include "core/prioridad_hilo.hpp"
#include "core/reglas_hilos.hpp"

namespace orquil {

// What the operator reads when the system refused a thread that a command needed (a process or
// memory limit): that command fails with it, and the program goes on.
inline std::string texto_hilo_negado(const std::system_error& e) {
  return "El sistema no dejó iniciar otro hilo para esta tarea (" + texto_error_sistema(e.code()) +
         "); inténtalo de nuevo en unos momentos";
}

// Whether `e` is the system refusing a new thread.
inline bool es_hilo_negado(const std::system_error& e) { return e.code() == std::errc::resource_unavailable_try_again; }

namespace detalle_hilos {
// The refusal a test asked for with negar_hilos().
struct Negativa {
  std::mutex m;
  std::vector<std::string> nombres;  // empty: every thread
  int quedan = 0;                    // threads of those names that still start before the refusals
};
inline std::atomic<bool> g_negando{false};
inline Negativa& negativa() {
  static Negativa n;
  return n;
}
inline void quizas_negar(const char* nombre) {
  Negativa& n = negativa();
  std::lock_guard lk(n.m);
  if (!g_negando.load()) return;
  if (!n.nombres.empty() && std::find(n.nombres.begin(), n.nombres.end(), nombre) == n.nombres.end()) return;
  if (n.quedan > 0) {
    --n.quedan;
    return;
  }
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "pthread_create");
}
}  // namespace detalle_hilos

// For tests, which cannot make the system refuse threads at will (a process limit does not bind
// root): from now on every new thread with one of `nombres` (any thread, when empty) is refused
// once `quedan` more of them have started, exactly as the system refuses one; until
// permitir_hilos().
inline void negar_hilos(std::vector<std::string> nombres = {}, int quedan = 0) {
  auto& n = detalle_hilos::negativa();
  std::lock_guard lk(n.m);
  n.nombres = std::move(nombres);
  n.quedan = quedan;
  detalle_hilos::g_negando.store(true);
}
inline void permitir_hilos() { detalle_hilos::g_negando.store(false); }

// Names the calling thread (at most 15 characters are kept).
inline void nombrar_hilo(const char* nombre) { pthread_setname_np(pthread_self(), nombre); }

namespace detalle_hilos {
template <class Hilo, class F>
Hilo lanzar(const char* nombre, PrioridadCarril prioridad, F f) {
  if (g_negando.load(std::memory_order_relaxed)) [[unlikely]]
    quizas_negar(nombre);
  return Hilo([nombre, prioridad, f = std::move(f)]() mutable {
    // Lowered before it is named: no thread ever shows a background name at the air's level.
    if (prioridad == PrioridadCarril::Fondo) bajar_prioridad_hilo_actual();
    nombrar_hilo(nombre);
    // A thread inherits the level of the thread that starts it and may not take it back.
    ORQUIL_REGLA(prioridad == PrioridadCarril::Fondo || !hilo_actual_bajado(),
                 "un hilo de prioridad normal nunca nace de uno bajado de prioridad");
    f();
  });
}
}  // namespace detalle_hilos

// Starts a thread under `nombre` (a std::thread, or a std::jthread that joins itself), at the
// program's own priority; like them, throws std::system_error when the system refuses one.
template <class Hilo = std::thread, class F>
Hilo lanzar_hilo(const char* nombre, F f) {
  return detalle_hilos::lanzar<Hilo>(nombre, PrioridadCarril::Normal, std::move(f));
}

// Same, for a thread nobody joins.
template <class F>
void lanzar_hilo_suelto(const char* nombre, F f) {
  lanzar_hilo(nombre, std::move(f)).detach();
}

// Starts a thread that does no on-air work for the whole of its life: it runs below the air (see
// core/prioridad_hilo.hpp), and so do the threads and processes it starts.
template <class Hilo = std::thread, class F>
Hilo lanzar_hilo_de_fondo(const char* nombre, F f) {
  return detalle_hilos::lanzar<Hilo>(nombre, PrioridadCarril::Fondo, std::move(f));
}

// Same, for a thread nobody joins.
template <class F>
void lanzar_hilo_suelto_de_fondo(const char* nombre, F f) {
  lanzar_hilo_de_fondo(nombre, std::move(f)).detach();
}

}  // namespace orquil

#pragma once
// Every thread of the program starts here, with a name that `top -H`, `ps -L` and a debugger show,
// so a busy or stuck thread says what it is. The whole list, with who starts it and how long it lives
// (a name on a line of its own; the lines below it that start further right say more of it). "The
// start" is the server's or the window's: those modes start the engine; a one-command run starts
// none of that. The lanes' threads, one name per lane, are the table of core/carriles.hpp: none
// starts before its lane's first job, and each lives to the end. `tests/shell/hilos_test.cpp`
// compares both lists with the threads a running server shows and with `docs/arquitectura.md`.
//
//   name            owner and what it does                  lifetime
//   orquil          main.cpp: the mode's own thread, named  the whole run
//                   after the program (orquil-ventana in the window); in server mode the server's
//                   first leader, and the closing after a stop
//   servidor        shell: spare threads of the server's    one from the server's start, another whenever
//                   loop; each takes the lead while the     the leader steps aside with none spare; all
//                   thread that led runs a quick lane's job to the server's stop (a handful at most)
//   piezas          shell: writes an answer sent in pieces  while that answer is sent (one per connection at most)
//   motor           shell: the audio engine                 the whole run (server and window)
//   silencio        shell: the silence watchdog             the whole run (server and window)
//   carga-decod     shell: loads the decoder's libraries  from the start until they are loaded
//                   in the background (batch class)      (or a first file decoded takes over)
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
//   importa         library: tag reading and import         one job (at most 6)
//   analiza         library: loudness and cue analysis      one job (at most 4)
//   sonoridad       library: the loudness meter of a file   while that file is measured, if a processor is idle
//   etiquetas       library: completing tags                one job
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

#include "core/errores_sistema.hpp"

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

// Starts a thread under `nombre` (a std::thread, or a std::jthread that joins itself); like them,
// throws std::system_error when the system refuses one.
template <class Hilo = std::thread, class F>
Hilo lanzar_hilo(const char* nombre, F f) {
  if (detalle_hilos::g_negando.load(std::memory_order_relaxed)) [[unlikely]]
    detalle_hilos::quizas_negar(nombre);
  return Hilo([nombre, f = std::move(f)]() mutable {
    nombrar_hilo(nombre);
    f();
  });
}

// Same, for a thread nobody joins.
template <class F>
void lanzar_hilo_suelto(const char* nombre, F f) {
  lanzar_hilo(nombre, std::move(f)).detach();
}

}  // namespace orquil

#pragma once
// Every thread of the program starts here, with a name that `top -H`, `ps -L` and a debugger show,
// so a busy or stuck thread says what it is. The whole list, with who starts it and how long it lives:
//
//   name            owner                                 lifetime
//   comandos        Runtime: the page's small reads        from the first such command to the end (most
//                   run on the server's loop thread instead, when the lane is idle)
//   largos          Runtime: planning, whole library       from the first such command to the end
//   largos-apoyo    Runtime: a read beside a planning load from the start (server) or first use, to the end
//   al-aire         Runtime: the automation's fill choice  from the first choice to the end
//   dispositivos    Runtime: quick device controls         from the first control to the end
//   disp-espera     Runtime: device commands that wait     up to 4, started as jobs arrive, to the end
//   encender-mic    Runtime: switching the microphone on   from the first switch-on to the end
//   trabajador      Runtime: asynchronous commands         up to the core count, as jobs arrive
//   bloqueante      Runtime: imports, analysis, voices     up to 16, as jobs arrive
//   ia              Runtime: AI requests                   up to 4, as jobs arrive
//   motor           shell: the audio engine                the whole run
//   ffmpeg-carga    shell: loads the decoder at start      seconds, once
//   silencio        shell: the silence watchdog            the whole run
//   parada          shell: stop signals                    the whole run (server mode)
//   servidor        shell: takes the server's loop while   from the server's start to its
//                   its thread runs a quick lane's job     stop (a handful at most)
//   parada-cierre   shell: the closing step after a stop   until the process ends
//   piezas          shell: writes an answer sent in pieces while that answer is sent (one per connection at most)
//   salida-nula     audio: the null output's clock         while the null output is open
//   lector          audio: reads ahead of a playing file   while the file plays
//   emisora-dec     audio: decodes a relayed station       while the relay runs
//   emisora-red     audio: downloads a relayed station     while the relay runs
//   captura         audio: a card or system-sound relay    while the relay runs
//   relevo-cierre   audio: fades out a stopped relay       a second or two
//   microfono       audio: the microphone                  while the microphone is on
//   preescucha      audio: the pre-listen player           from the first pre-listen to the end
//   importa         library: tag reading and import        one job (at most 6)
//   analiza         library: loudness and cue analysis     one job (at most 4)
//   sonoridad       library: the loudness meter of a file  while that file is measured, if a processor is idle
//   etiquetas       library: completing tags               one job
//   flujo           streaming: one per account on air      while that stream runs
//   flujo-cierre    streaming: closes a stopped stream     until its connection is closed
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

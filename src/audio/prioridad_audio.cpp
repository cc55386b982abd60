#include "audio/prioridad_audio.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "core/errores_sistema.hpp"

namespace orquil {

namespace {

// Low among real-time priorities: above every normal thread, below the sound server's own.
constexpr int kPrioridadTiempoReal = 5;
// The nice level asked for when real time is refused (what the limit of the user allows).
constexpr int kNiceAudio = -11;

bool tiempo_real() {
  rlimit limite{};
  if (getrlimit(RLIMIT_RTPRIO, &limite) != 0) return false;
  int prioridad = kPrioridadTiempoReal;
  if (limite.rlim_cur != RLIM_INFINITY && limite.rlim_cur < rlim_t(prioridad)) {
    if (geteuid() != 0) {
      if (limite.rlim_cur == 0) return false;
      prioridad = int(limite.rlim_cur);
    }
  }
  sched_param p{};
  p.sched_priority = prioridad;
  // Reset on fork: a helper program started from this thread runs at normal priority.
  return pthread_setschedparam(pthread_self(), SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0;
}

}  // namespace

void subir_prioridad_audio() {
  thread_local bool hecho = false;
  if (hecho) return;
  hecho = true;
  if (tiempo_real()) return;
  // On Linux a thread's nice level is its own: the rest of the program keeps its priority.
  errno = 0;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNiceAudio) == 0) return;
  int error = errno;
  static std::atomic<bool> avisado{false};
  if (!avisado.exchange(true))
    std::fprintf(stderr,
                 "[ORQUIL] El sistema no dejó subir la prioridad del audio (%s); con la computadora muy ocupada "
                 "podría haber cortes\n",
                 texto_error_sistema(error).c_str());
}

}  // namespace orquil

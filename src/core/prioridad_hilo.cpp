#include "core/prioridad_hilo.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orquil {

namespace {

// On Linux each thread has its own nice level. The process's is the one its first thread has when
// the program starts, before any thread was lowered.
int nice_del_hilo() {
  errno = 0;
  const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? n : 0;
}

const int g_nice_proceso = nice_del_hilo();

}  // namespace

void bajar_prioridad_hilo_actual() {
  const int meta = std::min(19, g_nice_proceso + kNiceFondo);
  if (nice_del_hilo() < meta) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), meta);
  // Only an ordinary thread goes to the batch class: a real-time one is never demoted by accident.
  if (sched_getscheduler(0) == SCHED_OTHER) {
    sched_param p{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &p);
  }
}

}  // namespace orquil

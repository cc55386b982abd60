#include "core/prioridad_hilo.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orquil {

namespace {

// On Linux a nice level belongs to each thread. The process's own is the one its first thread has
// when the program starts, before any thread was lowered.
int nice_del_hilo() {
  errno = 0;
  const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? n : 0;
}

const int g_nice_proceso = nice_del_hilo();

// The scheduler's class of the calling thread, and the process's own, read as its level is.
int clase_del_hilo() { return sched_getscheduler(0); }
const int g_clase_proceso = clase_del_hilo();

// The classes that wait for the ordinary one: batch (what lowering gives) and idle.
bool clase_de_fondo(int clase) { return clase == SCHED_BATCH || clase == SCHED_IDLE; }

// Whether this thread runs lowered, read from the system once per thread: a thread's level changes
// only when it lowers itself, and a new one starts at its parent's. The server asks it for every
// request, where two system calls more are a tenth of what a small command costs.
enum class Bajado : signed char { NoSe, No, Si };
thread_local Bajado t_bajado = Bajado::NoSe;

}  // namespace

void bajar_prioridad_hilo_actual() {
  const int meta = std::min(19, g_nice_proceso + kNiceFondo);
  if (nice_del_hilo() < meta) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), meta);
  t_bajado = Bajado::NoSe;
  // Only an ordinary thread goes to the batch class: a real-time one (there is none below the air)
  // is left as it is rather than demoted by accident.
  if (sched_getscheduler(0) == SCHED_OTHER) {
    sched_param p{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &p);
  }
}

// Lowering sets two things, the nice level and the batch class, and a thread started from a lowered
// one inherits both: either alone is lowered. In a process started at nice 19 the level has nowhere
// to go, and only the class tells.
bool hilo_actual_bajado() {
  if (t_bajado == Bajado::NoSe)
    t_bajado = nice_del_hilo() > g_nice_proceso || (clase_de_fondo(clase_del_hilo()) && !clase_de_fondo(g_clase_proceso))
                   ? Bajado::Si
                   : Bajado::No;
  return t_bajado == Bajado::Si;
}

}  // namespace orquil

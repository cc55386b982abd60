#include "shell/parada.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errores_sistema.hpp"
#include "core/hilos.hpp"

namespace orquil {
namespace {

sigset_t senales_de_parada() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGHUP);
  return s;
}

// A program started from this one must still stop on these signals.
void desbloquear() {
  sigset_t s = senales_de_parada();
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
}

// The next stop signal; 0 when the descriptor fails.
int leer_senal(int fd) {
  signalfd_siginfo info;
  for (;;) {
    ssize_t n = read(fd, &info, sizeof info);
    if (n == ssize_t(sizeof info)) return int(info.ssi_signo);
    if (n < 0 && errno == EINTR) continue;
    return 0;
  }
}

[[noreturn]] void terminar_ya(int senal) {
  std::signal(senal, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, senal);
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
  raise(senal);
  std::_Exit(128 + senal);
}

// Ends the thread it runs on, and only that one: no unwinding, no destructors, no lock let go.
// Whatever that thread held is never touched again, since the process ends right after.
void salir_del_hilo(int) { syscall(SYS_exit, 0); }

// The scheduler's classes that wait for the ordinary one (what lowering gives, and idle).
bool clase_de_fondo(int clase) {
  clase &= ~SCHED_RESET_ON_FORK;
  return clase == SCHED_BATCH || clase == SCHED_IDLE;
}

// The ids of this process's threads that run below the calling one (the program's own thread,
// never lowered): by their nice level or by their scheduler's class.
std::vector<pid_t> hilos_bajados() {
  std::vector<pid_t> ids;
  const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return ids;
  const pid_t propio = gettid();
  errno = 0;
  const int nivel_propio = getpriority(PRIO_PROCESS, static_cast<id_t>(propio));
  const bool clase_propia_de_fondo = clase_de_fondo(sched_getscheduler(0));
  auto bajado = [&](pid_t tid) {
    errno = 0;
    const int nivel = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0 && nivel > nivel_propio) return true;
    const int clase = sched_getscheduler(tid);
    return clase >= 0 && clase_de_fondo(clase) && !clase_propia_de_fondo;
  };
  alignas(8) char b[8192];
  for (;;) {
    const long n = syscall(SYS_getdents64, dir, b, sizeof b);
    if (n <= 0) break;
    for (long i = 0; i < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(b + i);
      i += e->d_reclen;
      const pid_t tid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
      if (tid > 0 && tid != propio && bajado(tid)) ids.push_back(tid);
    }
  }
  ::close(dir);
  return ids;
}

// The process's memory outlives its last thread in a process of its own that shares it (as the C
// library's own process spawning does), and this one gives it back: whichever thread of the
// program ends last then has nothing to give back. It waits for the end of the pipe it was handed,
// which the program's last thread closes as it goes. It runs beside the program's threads on the
// program's memory, so it does nothing but system calls, on a stack of its own.
alignas(16) char g_pila_de_la_memoria[16384];
int g_fin_del_programa = -1;

__attribute__((no_sanitize("address", "thread", "undefined"))) int guardar_la_memoria(void*) {
  const int fd = g_fin_del_programa;
  // The program's other descriptors are not kept open past it (a reader of its output waits for
  // every copy to close).
  syscall(SYS_close_range, 0u, unsigned(fd) - 1u, 0u);
  syscall(SYS_close_range, unsigned(fd) + 1u, ~0u, 0u);
  char b;
  while (syscall(SYS_read, fd, &b, 1) < 0) {
  }
  syscall(SYS_exit_group, 0);
  return 0;
}

// The thread sanitizer keeps a state of its own for every thread, and a process made by a bare
// clone has none: it would fault on its first call into the library. Under it the threads end as
// without a keeper.
#if defined(__SANITIZE_THREAD__)
constexpr bool kGuardianPosible = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kGuardianPosible = false;
#else
constexpr bool kGuardianPosible = true;
#endif
#else
constexpr bool kGuardianPosible = true;
#endif

// Whether the memory now has a keeper past the program's last thread.
bool dejar_la_memoria_a_otro_proceso() {
  if (!kGuardianPosible) return false;
  int tubo[2];
  if (pipe2(tubo, O_CLOEXEC) != 0) return false;
  g_fin_del_programa = tubo[0];
  // No signal to this process when it ends: nobody here waits for it.
  const pid_t p = clone(guardar_la_memoria, g_pila_de_la_memoria + sizeof g_pila_de_la_memoria, CLONE_VM, nullptr);
  ::close(tubo[0]);
  if (p > 0) return true;  // the write end stays open until the program's last thread goes
  ::close(tubo[1]);
  return false;
}

}  // namespace

void terminar_proceso(int codigo, std::chrono::steady_clock::time_point hasta) {
  std::fflush(nullptr);
  // Then the lowered threads only need a turn each to go, and do not wait for one first.
  if (dejar_la_memoria_a_otro_proceso()) std::_Exit(codigo);
  std::vector<pid_t> bajados = hilos_bajados();
  const int senal = SIGRTMAX;
  struct sigaction a {};
  a.sa_handler = salir_del_hilo;
  sigfillset(&a.sa_mask);
  if (!bajados.empty() && sigaction(senal, &a, nullptr) == 0) {
    const pid_t proceso = getpid();
    for (pid_t tid : bajados) syscall(SYS_tgkill, proceso, tid, senal);
    // From here on nothing that allocates or locks: an ended thread may have held it. A thread is
    // gone once the system no longer finds its id.
    for (size_t quedan = bajados.size(); quedan > 0 && std::chrono::steady_clock::now() < hasta;) {
      const timespec pausa{0, 2'000'000};
      nanosleep(&pausa, nullptr);
      quedan = 0;
      for (pid_t tid : bajados) quedan += syscall(SYS_tgkill, proceso, tid, 0) == 0;
    }
  }
  std::_Exit(codigo);
}

Resultado<int> bloquear_senales_de_parada() {
  sigset_t s = senales_de_parada();
  if (int e = pthread_sigmask(SIG_BLOCK, &s, nullptr); e != 0)
    return fallo(std::string("No se pudieron preparar las señales de parada: ") + texto_error_sistema(e));
  static bool atfork = (pthread_atfork(nullptr, nullptr, desbloquear), true);
  (void)atfork;
  int fd = signalfd(-1, &s, SFD_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    return fallo(std::string("No se pudieron preparar las señales de parada: ") + texto_error_sistema(e));
  }
  return fd;
}

void vigilar_senales_de_parada(int fd, std::function<void()> parar) {
  try {
    lanzar_hilo_suelto("parada", [fd, parar = std::move(parar)]() mutable {
      int primera = leer_senal(fd);
      if (primera == 0) return;
      std::fprintf(stderr, "[ORQUIL] Señal %s: se cierra ORQUIL\n", strsignal(primera));
      try {
        lanzar_hilo_suelto("parada-cierre", std::move(parar));
      } catch (const std::system_error&) {
        terminar_ya(primera);
      }
      if (int segunda = leer_senal(fd); segunda != 0) terminar_ya(segunda);
    });
  } catch (const std::system_error&) {
    // Nobody would read them: the signals end the program the usual way.
    desbloquear();
    std::fprintf(stderr, "[ORQUIL] No se pudo vigilar las señales de parada\n");
  }
}

}  // namespace orquil

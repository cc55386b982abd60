#include "shell/parada.hpp"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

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

}  // namespace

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

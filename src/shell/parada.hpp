#pragma once
// The stop signals of a program run as a service (SIGTERM, SIGINT, SIGHUP). No handler runs inside a
// signal: the signals stay blocked in every thread and one thread reads them from a descriptor, so
// the stop itself is ordinary code free to lock, write and wait.
#include <functional>

#include "core/resultado.hpp"

namespace orquil {

// Blocks the three signals in the calling thread (every thread started afterwards inherits that)
// and answers a descriptor that reads them. Call before any other thread starts. A child process
// gets them unblocked again.
Resultado<int> bloquear_senales_de_parada();

// Watches `fd` on a thread of its own. The first signal runs `parar` on another thread, which is
// expected to end the process; a second signal ends it at once, as the signal's default would.
void vigilar_senales_de_parada(int fd, std::function<void()> parar);

}  // namespace orquil

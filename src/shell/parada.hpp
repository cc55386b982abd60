#pragma once
// The stop signals of a program run as a service (SIGTERM, SIGINT, SIGHUP). No handler runs inside a
// signal: the signals stay blocked in every thread and one thread reads them from a descriptor, so
// the stop itself is ordinary code free to lock, write and wait.
#include <chrono>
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

// Ends the process once its closing is done (streams, database connections, the journal folded
// into the file, nothing left to commit), with `codigo`, whatever its lowered threads still do.
// A process ends only when each of its threads has been given a processor to end on, and its last
// thread to go gives all its memory back on its own account: on a busy machine a thread lowered
// below the air waits long for either (seconds, for the memory). So the memory is handed to a
// process of its own that shares it and gives it back once the program's last thread is gone, at
// the priority of the thread calling this (the program's own), and the lowered threads need only
// a turn each to go. Should that process not start, the lowered threads are ended first, each at
// its next turn, while this thread stays to give the memory back; any not gone by `hasta` are left
// to the process's end.
[[noreturn]] void terminar_proceso(int codigo, std::chrono::steady_clock::time_point hasta);

}  // namespace orquil

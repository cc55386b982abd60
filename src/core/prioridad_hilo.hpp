#pragma once
// Threads that do no on-air work run below the rest of the program, so the station's own
// background work never takes the processor from the engine, the output or the lanes that answer
// the operator. Lowering needs no privilege, so it holds for a desktop user without real-time
// rights; taking it back would need one, so only a thread that does background work for the whole
// of its life lowers itself. Threads a lowered thread starts inherit its level.

namespace orquil {

// How far below the process's own nice level background work runs.
inline constexpr int kNiceFondo = 10;

// Lowers the calling thread: the process's nice level plus kNiceFondo, and the scheduler's batch
// class (it is not woken ahead of a running thread). Calling it again changes nothing.
void bajar_prioridad_hilo_actual();

}  // namespace orquil

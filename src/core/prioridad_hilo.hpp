#pragma once
// The air first, for the processor too. Threads that do no on-air work (planning, imports,
// analysis, voices, AI, answers sent in pieces, background loads) run below the rest of the
// program, so the station's own work never takes the share of the engine, the output, the on-air
// and device lanes or the server's loop. Lowering needs no privilege, so it holds for a desktop
// user without real-time rights; taking it back would need one, so only a thread that does
// background work for the whole of its life lowers itself. The threads and the processes a lowered
// thread starts inherit its level.

namespace orquil {

// How far below the process's own nice level background work runs.
inline constexpr int kNiceFondo = 10;

// Lowers the calling thread: the process's nice level plus kNiceFondo, and the scheduler's batch
// class (it is not woken ahead of a running thread). Calling it again changes nothing.
void bajar_prioridad_hilo_actual();

// Whether the calling thread runs below the process's own priority, by its nice level or by its
// scheduler's class (batch or idle where the process's is neither): it lowered itself, or the
// thread that started it had been lowered.
bool hilo_actual_bajado();

}  // namespace orquil

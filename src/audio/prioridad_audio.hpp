#pragma once
// The thread that fills the on-air output (and mixes for it) must be woken in time on a busy
// machine: it asks for real-time scheduling where the system allows it, else for a raised nice
// level. Called at the top of that thread's work; only the first call on a thread does anything.
namespace orquil {

void subir_prioridad_audio();

}  // namespace orquil

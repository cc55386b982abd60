#pragma once
// The thread that fills the on-air output (and mixes for it) must be woken in time on a busy
// machine. It takes real-time scheduling itself where the system allows it (root, or a real-time
// limit of the user's); where it does not, as for a desktop session's user, it asks the desktop's
// real-time broker (RealtimeKit on the system bus), as the sound server does for its own threads;
// failing both, it asks for a raised nice level. Each refusal leaves a line in the log. Called at
// the top of that thread's work; only the first call on a thread does anything.
//
// The broker is asked on the system bus that libdbus finds: DBUS_SYSTEM_BUS_ADDRESS when set (the
// tests point it at a private bus with a broker of their own), else the system's own socket.
namespace orquil {

void subir_prioridad_audio();

}  // namespace orquil

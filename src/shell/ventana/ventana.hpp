#pragma once

namespace orquil {

// The desktop window: GTK 3 window `main` with the page in WebKitGTK, loaded from orquil://app/.
// Answers the exit code, or -1 when no display can be opened (the caller falls back to the
// server mode). Never returns while the window is open; closing it ends the process.
int ejecutar_modo_ventana(int argc, char** argv);

}  // namespace orquil

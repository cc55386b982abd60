#pragma once
#include <cstdint>

namespace orquil {

// `orquil --servidor [--puerto N]`: binds 127.0.0.1 (port 0 takes any free port), prints
// http://127.0.0.1:PORT/?t=TOKEN as the first line and serves the page, the commands and the
// events until the process is stopped.
int ejecutar_modo_servidor(uint16_t puerto);

}  // namespace orquil

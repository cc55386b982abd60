#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/resultado.hpp"

namespace orquil {

class Contexto;
class HubEventos;

// The page, its commands and its events for `ctx`, served over HTTP on 127.0.0.1: what the server
// mode runs, and what a test or a benchmark runs in its own process on a context of its own.
class ServidorPagina {
 public:
  // `token`: the access the page's requests must carry.
  ServidorPagina(Contexto& ctx, std::shared_ptr<HubEventos> hub, std::string token);
  ~ServidorPagina();
  ServidorPagina(const ServidorPagina&) = delete;
  // Listens on `puerto` (0: any free port); answers the port.
  Resultado<int> abrir(uint16_t puerto);
  // Serves until detener(); then answers what was already taken, within the stop's limit.
  void correr();
  // From any thread. What is still in progress at `hasta` is cut.
  void detener(std::chrono::steady_clock::time_point hasta = std::chrono::steady_clock::time_point::max());

 private:
  struct Interno;
  std::unique_ptr<Interno> i_;
};

// `orquil --servidor [--puerto N] [--token-nuevo]`: binds 127.0.0.1 (port 0 takes any free port),
// prints http://127.0.0.1:PORT/?t=TOKEN as the first line and serves the page, the commands and
// the events until the process is stopped. The token is the one kept from the last run (see
// token_servidor.hpp); `token_nuevo` replaces it, which ends every open page's access.
int ejecutar_modo_servidor(uint16_t puerto, bool token_nuevo = false);

}  // namespace orquil

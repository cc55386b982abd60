#pragma once
// Commands that hold their lane until a gate opens, for the tests and the benchmark of what waits
// behind what.
#include <atomic>
#include <future>
#include <mutex>
#include <string>

#include "core/comandos.hpp"

namespace orquil::prueba {

// Handlers that hold their lane until the gate opens (or any work that calls `pasar`); they count
// how many have started.
class Compuerta {
 public:
  Compuerta() : abierto_(soltar_.get_future().share()) {}
  ~Compuerta() { abrir(); }
  void abrir() {
    std::call_once(una_vez_, [this] { soltar_.set_value(); });
  }
  void registrar(TablaComandos& t, const std::string& nombre, TipoComando carril) {
    t.registrar(nombre, carril, {}, [this](const Args&, Contexto&) -> Resultado<json> {
      pasar();
      return json(nullptr);
    });
  }
  // Counts the caller in and holds it until the gate opens: any work can stop here.
  void pasar() {
    ++dentro_;
    abierto_.wait();
  }
  int dentro() const { return dentro_.load(); }

 private:
  std::promise<void> soltar_;
  std::shared_future<void> abierto_;
  std::once_flag una_vez_;
  std::atomic<int> dentro_{0};
};

}  // namespace orquil::prueba

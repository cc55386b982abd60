#pragma once
// What a long-lived helper thread waits for between its rounds: a call (work to do) or its end.
// Calls that come while one is pending are that one; the end wins over a pending call.
#include <chrono>
#include <condition_variable>

#include "core/reglas_hilos.hpp"

namespace orquil {

class LlamadaHilo {
 public:
  explicit LlamadaHilo(OrdenCerrojo lugar) : m_(lugar) {}

  void llamar() { marcar(false); }
  void terminar() { marcar(true); }

  // Waits for a call or the end. True for a call (taken: the next wait waits for another), false
  // once terminar was called.
  bool esperar_llamada() {
    CerrojoTomado l(m_);
    cv_.wait(l, [this] {
      m_.afirmar_sostenido();
      return llamada_ || fin_;
    });
    return tomar_llamada();
  }

  // The same, waiting no longer than `espera`: also true when it passed with no call.
  bool esperar_llamada(std::chrono::milliseconds espera) {
    CerrojoTomado l(m_);
    cv_.wait_for(l, espera, [this] {
      m_.afirmar_sostenido();
      return llamada_ || fin_;
    });
    return tomar_llamada();
  }

 private:
  void marcar(bool fin) {
    {
      CerrojoTomado l(m_);
      (fin ? fin_ : llamada_) = true;
    }
    cv_.notify_all();
  }
  bool tomar_llamada() ORQUIL_REQUIERE(m_) {
    if (fin_) return false;
    llamada_ = false;
    return true;
  }

  Cerrojo m_;
  std::condition_variable_any cv_;
  bool llamada_ ORQUIL_GUARDADO_POR(m_) = false;
  bool fin_ ORQUIL_GUARDADO_POR(m_) = false;
};

}  // namespace orquil

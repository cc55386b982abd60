#pragma once
// Events to the page. Background work reports only through an Emisor; the shells subscribe to the
// hub and carry each event to every connected page.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/reglas_hilos.hpp"

namespace orquil {

class Emisor {
 public:
  virtual ~Emisor() = default;
  virtual void emitir(const std::string& nombre, const json& carga) = 0;
};

class HubEventos : public Emisor {
 public:
  using Oyente = std::function<void(const std::string& nombre, const json& carga)>;

  int suscribir(Oyente o) ORQUIL_EXCLUYE(m_);
  void desuscribir(int id) ORQUIL_EXCLUYE(m_);
  void emitir(const std::string& nombre, const json& carga) override ORQUIL_EXCLUYE(m_);

 private:
  Cerrojo m_{OrdenCerrojo::SuscripcionesEventos};
  int siguiente_ ORQUIL_GUARDADO_POR(m_) = 1;
  std::map<int, Oyente> oyentes_ ORQUIL_GUARDADO_POR(m_);
};

// Keeps every event, for tests.
class EmisorGrabador : public Emisor {
 public:
  struct Emitido {
    std::string nombre;
    json carga;
  };
  void emitir(const std::string& nombre, const json& carga) override {
    std::lock_guard lk(m_);
    eventos_.push_back({nombre, carga});
  }
  std::vector<Emitido> eventos() const {
    std::lock_guard lk(m_);
    return eventos_;
  }
  // Only those of one name.
  std::vector<Emitido> eventos(const std::string& nombre) const {
    std::lock_guard lk(m_);
    std::vector<Emitido> v;
    for (const auto& e : eventos_)
      if (e.nombre == nombre) v.push_back(e);
    return v;
  }

 private:
  mutable std::mutex m_;
  std::vector<Emitido> eventos_;
};

}  // namespace orquil

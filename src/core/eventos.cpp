#include "core/eventos.hpp"

#include <cstdio>

namespace orquil {

int HubEventos::suscribir(Oyente o) {
  CerrojoTomado lk(m_);
  int id = siguiente_++;
  oyentes_.emplace(id, std::move(o));
  return id;
}

void HubEventos::desuscribir(int id) {
  CerrojoTomado lk(m_);
  oyentes_.erase(id);
}

void HubEventos::emitir(const std::string& nombre, const json& carga) {
  std::vector<Oyente> copia;
  {
    CerrojoTomado lk(m_);
    for (auto& [_, o] : oyentes_) copia.push_back(o);
  }
  // Listeners run outside the lock so a slow page cannot block a subscription change.
  for (auto& o : copia) {
    try {
      o(nombre, carga);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[ORQUIL] No se pudo entregar el evento %s: %s\n", nombre.c_str(), e.what());
    }
  }
}

}  // namespace orquil

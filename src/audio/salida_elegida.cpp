#include "audio/salida_elegida.hpp"

namespace orquil {

json escribir_estado_aire(const EstadoAire& e) {
  json j = json::object();
  j["tarjeta"] = e.id ? json(e.nombre) : json(nullptr);
  j["id"] = e.id ? json(*e.id) : json(nullptr);
  j["nula"] = e.nula;
  j["en_elegida"] = e.en_elegida;
  j["elegida"] = e.elegida ? json(*e.elegida) : json(nullptr);
  return j;
}

std::optional<std::string> SalidaElegida::leer() {
  CerrojoTomado lk(m_);
  return nombre_;
}

void SalidaElegida::elegir(std::optional<std::string> n) {
  std::function<void()> despertar;
  {
    CerrojoTomado lk(m_);
    nombre_ = std::move(n);
    despertar = despertar_;
  }
  if (despertar) despertar();
}

void SalidaElegida::fijar_despertador(std::function<void()> f) {
  CerrojoTomado lk(m_);
  despertar_ = std::move(f);
}

std::optional<std::string> SalidaElegida::abierta() {
  CerrojoTomado lk(m_);
  return aire_.id;
}

EstadoAire SalidaElegida::aire() {
  CerrojoTomado lk(m_);
  return aire_;
}

void SalidaElegida::fijar_aire(EstadoAire e) {
  CerrojoTomado lk(m_);
  aire_ = std::move(e);
}

std::vector<std::string> SalidaElegida::tomadas() {
  CerrojoTomado lk(m_);
  std::vector<std::string> v(tomadas_.begin(), tomadas_.end());
  if (aire_.id && !tomadas_.count(*aire_.id)) v.push_back(*aire_.id);
  return v;
}

bool SalidaElegida::tomar_para_el_aire(const std::string& id) {
  CerrojoTomado lk(m_);
  tomadas_.insert(id);
  if (id_preescucha_ != id || !preescucha_) return false;
  // Closed with the lock held, so the player never frees what its callbacks use while they may
  // still run; and before the air's stream is asked for, so the server ends the one before it
  // starts the other. (The sound server's lock is taken inside this one, never the other way.)
  preescucha_.reset();
  id_preescucha_.reset();
  return true;
}

void SalidaElegida::dejar_del_aire(const std::string& id) {
  CerrojoTomado lk(m_);
  tomadas_.erase(id);
}

std::unique_ptr<FlujoAudio> SalidaElegida::guardar_preescucha(const std::string& id, std::unique_ptr<FlujoAudio> f) {
  CerrojoTomado lk(m_);
  if (tomadas_.count(id) || aire_.id == id) return f;
  preescucha_ = std::move(f);
  id_preescucha_ = id;
  return nullptr;
}

void SalidaElegida::soltar_preescucha() {
  CerrojoTomado lk(m_);
  id_preescucha_.reset();
  preescucha_.reset();
}

bool SalidaElegida::preescucha_guardada() {
  CerrojoTomado lk(m_);
  return preescucha_ != nullptr;
}

std::vector<std::string> tarjetas_del_aire(const std::vector<DispositivoAudio>& salidas,
                                           const std::optional<DispositivoAudio>& predeterminada, SalidaElegida* aire) {
  std::vector<std::string> v;
  std::optional<std::string> siguiente = predeterminada ? std::optional(predeterminada->id) : std::nullopt;
  if (aire) {
    v = aire->tomadas();
    if (auto nombre = aire->leer())
      if (auto d = buscar_dispositivo(salidas, *nombre)) siguiente = d->id;
  }
  if (siguiente) v.push_back(*siguiente);
  return v;
}

}  // namespace orquil

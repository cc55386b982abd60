/*
 * Reads a play command's fields into a record, writes records and decks out as JSON, and keeps the
 * current deck and the one fading out behind one lock. A start enters through poner, pausar and
 * reubicar then move the current deck's time marks, and readers work on a copy. The position is
 * not stored: it is computed from those marks for the instant asked.
 */
#include "audio/pletinas.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/registro_json.hpp"

namespace orquil {

Resultado<DatosEmision> leer_datos_emision(const json& j) {
  try {
    CamposRegistro r(j, "DatosEmision",
                     {"usuario", "titulo", "artista", "categoria", "tipo", "origen", "cancion_id", "duracion", "relleno"});
    DatosEmision d;
    d.usuario = r.opt<std::string>("usuario");
    d.titulo = r.req<std::string>("titulo");
    d.artista = r.req<std::string>("artista");
    d.categoria = r.req<std::string>("categoria");
    d.tipo = r.req<std::string>("tipo");
    d.origen = r.req<std::string>("origen");
    d.cancion_id = r.opt<int64_t>("cancion_id");
    d.duracion = duracion_de_emision(r.opt<double>("duracion"));
    d.relleno = r.opt<bool>("relleno").value_or(false);
    return d;
  } catch (const std::exception& ex) {
    return fallo(ex.what());
  }
}

std::optional<double> duracion_de_emision(std::optional<double> segundos) {
  if (segundos && std::isfinite(*segundos) && *segundos >= 0) return segundos;
  return std::nullopt;
}

json a_json(const DatosEmision& d) {
  json j = json::object();
  j["titulo"] = d.titulo;
  j["artista"] = d.artista;
  j["categoria"] = d.categoria;
  j["tipo"] = d.tipo;
  j["origen"] = d.origen;
  j["cancion_id"] = d.cancion_id ? json(*d.cancion_id) : json(nullptr);
  j["duracion"] = d.duracion ? json(*d.duracion) : json(nullptr);
  if (d.relleno) j["relleno"] = true;
  return j;
}

double Pletina::posicion(int64_t ahora_ms) const {
  // A paused deck is measured up to the start of its pause. With desde 30, real_ms 1000 and a
  // pause from 5000 to 8000, it reads 34 during the pause and 36 at 10000.
  const int64_t hasta = pausada ? pausada_desde_ms : ahora_ms;
  return desde + double(std::max<int64_t>(0, hasta - real_ms - pausas_ms)) / 1000.0;
}

json a_json(const Pletina& p, int64_t ahora_ms) {
  json j = json::object();
  j["ruta"] = p.ruta;
  j["fila_id"] = p.fila_id ? json(*p.fila_id) : json(nullptr);
  j["registro"] = p.datos ? a_json(*p.datos) : json(nullptr);
  j["inicio_ms"] = p.inicio_ms;
  j["desde"] = p.desde;
  j["salida"] = p.salida ? json(*p.salida) : json(nullptr);
  j["duracion"] = p.duracion ? json(*p.duracion) : json(nullptr);
  j["posicion"] = p.posicion(ahora_ms);
  j["pausada"] = p.pausada;
  return j;
}

void EstadoPletinas::poner(Pletina p, bool cruzando) {
  CerrojoTomado lk(m_);
  // Must run before actual is overwritten, or the outgoing deck is lost.
  if (cruzando) c_.saliendo = std::move(c_.actual);
  c_.actual = std::move(p);
}

void EstadoPletinas::vaciar_actual() {
  CerrojoTomado lk(m_);
  c_.actual.reset();
}

void EstadoPletinas::pausar(bool pausada, int64_t ahora_ms) {
  CerrojoTomado lk(m_);
  // A repeated pause would move the mark and count paused time as played; a repeated resume would
  // add the same pause twice.
  if (!c_.actual || c_.actual->pausada == pausada) return;
  if (pausada) c_.actual->pausada_desde_ms = ahora_ms;
  else c_.actual->pausas_ms += std::max<int64_t>(0, ahora_ms - c_.actual->pausada_desde_ms);
  c_.actual->pausada = pausada;
}

void EstadoPletinas::reubicar(double segundos, int64_t ahora_ms) {
  CerrojoTomado lk(m_);
  if (!c_.actual) return;
  c_.actual->desde = segundos;
  // Shifts by elapsed program time, keeping the gap between both clocks, so it needs the old
  // real_ms.
  c_.actual->inicio_ms += ahora_ms - c_.actual->real_ms;
  c_.actual->real_ms = ahora_ms;
  c_.actual->pausas_ms = 0;
  // Restarts the pause at the seek, so resuming subtracts only the time paused after it.
  if (c_.actual->pausada) c_.actual->pausada_desde_ms = ahora_ms;
}

EstadoPletinas::Copia EstadoPletinas::copia() const {
  CerrojoTomado lk(m_);
  return c_;
}

}  // namespace orquil

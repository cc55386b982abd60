#include "scheduling/memoria_rotacion.hpp"

#include <algorithm>
#include <tuple>

#include "core/bd.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "scheduling/reglas_rotacion.hpp"

namespace orquil {

namespace {

bool antes(int64_t ts_a, int64_t id_a, int64_t ts_b, int64_t id_b) { return std::tie(ts_a, id_a) < std::tie(ts_b, id_b); }

}  // namespace

bool MemoriaRotacion::desde_incluye(const Escuchada& e, int64_t desde) const {
  // As the database compares the column with an integer: numbers by value, texts after them all.
  if (e.instante_entero) return e.ts >= desde;
  if (e.instante_texto) return true;
  return e.instante_real >= static_cast<double>(desde);
}

void MemoriaRotacion::agregar(Escuchada e) {
  if (!e.instante_entero) {
    raras_.push_back(std::move(e));
    return;
  }
  // New plays are usually the latest ones.
  if (escuchadas_.empty() || antes(escuchadas_.back().ts, escuchadas_.back().id, e.ts, e.id)) {
    escuchadas_.push_back(std::move(e));
    return;
  }
  auto it = std::upper_bound(escuchadas_.begin(), escuchadas_.end(), e,
                             [](const Escuchada& a, const Escuchada& b) { return antes(a.ts, a.id, b.ts, b.id); });
  escuchadas_.insert(it, std::move(e));
}

MemoriaRotacion::Escuchada MemoriaRotacion::leer_escuchada(const Sentencia& s) {
  Escuchada e;
  e.id = s.entero(0);
  switch (s.tipo(1)) {
    case SQLITE_INTEGER: e.ts = s.entero(1); break;
    case SQLITE_FLOAT:
      e.instante_entero = false;
      e.instante_real = s.real(1);
      break;
    default:
      e.instante_entero = false;
      e.instante_texto = true;
  }
  switch (s.tipo(2)) {
    case SQLITE_NULL: break;
    case SQLITE_INTEGER: e.cancion_id = s.entero(2); break;
    default: e.cancion_legible = false;
  }
  if (s.tipo(3) == SQLITE_TEXT) e.clave_artista = clave_texto(s.vista_texto(3));
  return e;
}

void MemoriaRotacion::cargar_historial(Bd& bd, int64_t desde) {
  historial_cargado_ = false;
  escuchadas_.clear();
  raras_.clear();
  auto s = bd.consultar(
      "SELECT id, timestamp, cancion_id, artista FROM historial_reproduccion WHERE timestamp >= ?1 AND tipo = 'cancion'",
      desde);
  while (s.paso()) agregar(leer_escuchada(s));
  auto m = bd.preparar("SELECT COALESCE(MAX(id), 0) FROM historial_reproduccion");
  ultimo_id_ = m.paso() ? m.entero(0) : 0;
  desde_ = desde;
  historial_cargado_ = true;
}

bool MemoriaRotacion::sumar_altas(Bd& bd, int64_t nuevas) {
  // Every play added since the last reading has a larger id (ids only grow); when the rows past
  // the last id are not exactly the plays added, something else happened and all is read again.
  auto c = bd.consultar("SELECT count(*), COALESCE(MAX(id), ?1) FROM historial_reproduccion WHERE id > ?1", ultimo_id_);
  if (!c.paso() || c.entero(0) != nuevas) return false;
  const int64_t ultimo = c.entero(1);
  auto s = bd.consultar(
      "SELECT id, timestamp, cancion_id, artista FROM historial_reproduccion "
      "WHERE id > ?1 AND timestamp >= ?2 AND tipo = 'cancion'",
      ultimo_id_, desde_);
  while (s.paso()) agregar(leer_escuchada(s));
  ultimo_id_ = ultimo;
  return true;
}

TablaCandidatos& MemoriaRotacion::tabla_propia() {
  // Loans are made only under the memory's lock, held here: a table not lent now stays so until
  // the lock is let go, and every loan given back was read to its end before this.
  if (prestamos_.prestado(tabla_.get())) {
    tabla_ = std::make_shared<TablaCandidatos>(*tabla_);
    ++carga_tabla_;
  }
  return *tabla_;
}

Resultado<void> MemoriaRotacion::cargar_tabla(Bd& bd, LecturaAdjunta* adjunta) {
  // A reading beside it takes one pass of the library, never two.
  auto tabla = leer_candidatos(bd, adjunta && !adjunta->leida ? adjunta : nullptr);
  if (!tabla) return fallo(tabla.error());
  vaciar_tabla();
  *tabla_ = std::move(*tabla);
  todas_ = true;
  grupos_ = std::make_unique<GruposCandidatos>(*tabla_);
  return {};
}

void MemoriaRotacion::vaciar_tabla() {
  // A table of its own: one still lent keeps what it holds.
  tabla_ = std::make_shared<TablaCandidatos>();
  ++carga_tabla_;
  ++version_tabla_;
  todas_ = false;
  categorias_leidas_.clear();
  claves_sueltas_.clear();
  sin_fila_.clear();
  grupos_ = std::make_unique<GruposCandidatos>(*tabla_);
  semana_puesta_.clear();
}

bool MemoriaRotacion::tiene_categoria(const std::optional<int64_t>& categoria) const {
  return todas_ || categorias_leidas_.count(categoria) > 0;
}

Resultado<void> MemoriaRotacion::cubrir(Bd& bd, const std::vector<int64_t>& ids) {
  if (todas_) return {};
  const std::vector<const Candidato*> halladas = buscar_candidatos(ids, *tabla_);
  std::vector<int64_t> faltan;
  for (size_t i = 0; i < ids.size(); ++i)
    if (!halladas[i] && !sin_fila_.count(ids[i])) faltan.push_back(ids[i]);
  if (faltan.empty()) return {};
  // Each category read is kept apart until all are, then they go into the table at once: a song
  // asked for that one of them holds needs no look-up of its own.
  std::vector<TablaCandidatos> leidas;
  auto leida = [&](int64_t id) {
    for (const TablaCandidatos& t : leidas)
      if (t.contains(id)) return true;
    return false;
  };
  try {
    auto categoria_de = bd.preparar("SELECT categoria_id FROM canciones WHERE id = ?1");
    for (int64_t id : faltan) {
      if (sin_fila_.count(id) || leida(id)) continue;
      categoria_de.reiniciar();
      categoria_de.bind_todos(id);
      std::optional<int64_t> categoria;
      if (!categoria_de.paso() || (categoria_de.tipo(0) != SQLITE_NULL && categoria_de.tipo(0) != SQLITE_INTEGER)) {
        sin_fila_.insert(id);  // no song, or one whose category no load reads
        continue;
      }
      if (categoria_de.tipo(0) == SQLITE_INTEGER) categoria = categoria_de.entero(0);
      if (tiene_categoria(categoria)) {
        sin_fila_.insert(id);  // its category is read and it is not there: a row of the wrong types
        continue;
      }
      auto tabla = leer_candidatos_de_categoria(bd, categoria);
      if (!tabla) return fallo(tabla.error());
      categorias_leidas_.insert(categoria);
      leidas.push_back(std::move(*tabla));
      if (!leidas.back().contains(id)) sin_fila_.insert(id);
    }
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
  if (leidas.empty()) return {};
  TablaCandidatos& tabla = tabla_propia();
  // The week's proportions depend on the groups' sizes: they are put again from nothing.
  quitar_semana(tabla, semana_puesta_);
  semana_puesta_.clear();
  for (TablaCandidatos& t : leidas) {
    for (const auto& [id, c] : t) grupos_->sumar(c, 1);
    if (tabla.empty()) {
      tabla = std::move(t);
      continue;
    }
    std::vector<int64_t> nuevas;
    nuevas.reserve(t.size());
    for (const auto& [id, c] : t) nuevas.push_back(id);
    tabla.cambiar(nuevas, std::move(t));
  }
  ++carga_tabla_;
  ++version_tabla_;
  return {};
}

Resultado<void> MemoriaRotacion::leer_claves_sueltas(Bd& bd, int64_t desde_recientes) {
  if (todas_) return {};
  std::vector<int64_t> ids;
  auto reciente = std::lower_bound(escuchadas_.begin(), escuchadas_.end(), desde_recientes,
                                   [](const Escuchada& e, int64_t ts) { return e.ts < ts; });
  for (auto it = reciente; it != escuchadas_.end(); ++it)
    if (it->cancion_legible && it->clave_artista && it->cancion_id && !tabla_->contains(*it->cancion_id) &&
        !claves_sueltas_.count(*it->cancion_id) && !sin_fila_.count(*it->cancion_id))
      ids.push_back(*it->cancion_id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return {};
  // Songs looked up one by one cost more than their share of one reading of the whole library.
  if (ids.size() > 4096 + tabla_->size() / 4) return cargar_tabla(bd);
  auto leidas = leer_candidatos_por_id(bd, ids);
  if (!leidas) return fallo(leidas.error());
  for (const Candidato& c : *leidas) claves_sueltas_[c.id] = {c.clave_artista, c.clave_album};
  for (int64_t id : ids)
    if (!claves_sueltas_.count(id)) sin_fila_.insert(id);
  return {};
}

Resultado<void> MemoriaRotacion::tomar_cambios(Bd& bd, int64_t desde_version, LecturaAdjunta* adjunta) {
  auto cambios = leer_candidatos_cambiados(bd, desde_version);
  if (!cambios) return fallo(cambios.error());
  // Past a quarter of the library, one reading of it all is cheaper than finding each song.
  if (cambios->ids.size() > tabla_->size() / 4 + 64) {
    if (todas_) return cargar_tabla(bd, adjunta);
    vaciar_tabla();
    return {};
  }
  for (int64_t id : cambios->ids) {
    claves_sueltas_.erase(id);
    sin_fila_.erase(id);
  }
  TablaCandidatos& tabla = tabla_propia();
  // The week's proportions depend on the groups' sizes: they are put again from nothing below.
  quitar_semana(tabla, semana_puesta_);
  semana_puesta_.clear();
  for (int64_t id : cambios->ids)
    if (auto it = tabla.find(id); it != tabla.end()) grupos_->sumar(it->second, -1);
  std::vector<TablaCandidatos::value_type> leidos;
  for (Candidato& c : cambios->leidos) {
    // A song now of a category not read leaves the table, as its category's other songs are not in it.
    if (!tiene_categoria(c.categoria_id)) continue;
    grupos_->sumar(c, 1);
    const int64_t id = c.id;
    leidos.emplace_back(id, std::move(c));
  }
  tabla.cambiar(cambios->ids, TablaCandidatos::de_filas(std::move(leidos)));
  ++carga_tabla_;
  ++version_tabla_;
  return {};
}

Resultado<std::shared_ptr<MemoriaRotacion::Prestamo>> MemoriaRotacion::prestar(Bd& bd, int64_t ahora,
                                                                               const ReglasRotacion& reglas,
                                                                               LecturaAdjunta* adjunta) {
  return prestar_de(bd, ahora, reglas, nullptr, adjunta);
}

Resultado<std::shared_ptr<MemoriaRotacion::Prestamo>> MemoriaRotacion::prestar(Bd& bd, int64_t ahora,
                                                                               const ReglasRotacion& reglas,
                                                                               const std::vector<int64_t>& ids) {
  return prestar_de(bd, ahora, reglas, &ids, nullptr);
}

Resultado<std::shared_ptr<MemoriaRotacion::Prestamo>> MemoriaRotacion::prestar_de(Bd& bd, int64_t ahora,
                                                                                  const ReglasRotacion& reglas,
                                                                                  const std::vector<int64_t>* ids,
                                                                                  LecturaAdjunta* adjunta) {
  auto p = std::make_shared<Prestamo>();
  std::lock_guard cerrojo(m_);
  p->memoria = shared_from_this();
  bool escribiendo = false;
  try {
    // One snapshot: the counters and every row read agree.
    LecturaDeUnInstante lectura(bd);
    // What a transaction holding writes reads may yet be rolled back: it is lent, never kept.
    escribiendo = sqlite3_txn_state(bd.crudo(), "main") == SQLITE_TXN_WRITE;
    const VersionesDatos v = leer_versiones_datos(bd);
    // Another file put in the place of the one read, a copy restored over it, or none of its own:
    // everything again.
    if (versiones_ && !sigue_la_misma_linea(*versiones_, v)) versiones_.reset();
    // The plays kept do not depend on the library: they are read again only for their own reasons.
    Resultado<void> biblioteca;
    if (!versiones_ || !tabla_ || versiones_->categorias != v.categorias) vaciar_tabla();
    else if (versiones_->biblioteca != v.biblioteca) biblioteca = tomar_cambios(bd, versiones_->biblioteca, adjunta);
    if (biblioteca) biblioteca = ids ? cubrir(bd, *ids) : todas_ ? Resultado<void>() : cargar_tabla(bd, adjunta);
    if (!biblioteca) {
      versiones_.reset();
      return fallo(biblioteca.error());
    }

    auto ventana = ventana_escuchas_ms(bd, reglas);
    if (!ventana) {
      versiones_.reset();
      return fallo(ventana.error());
    }
    const int64_t desde_semana = restar_saturado(ahora, kVentanaSemanaMs);
    const int64_t desde_recientes = restar_saturado(ahora, *ventana);
    const int64_t desde = std::min(desde_semana, desde_recientes);
    bool de_nuevo = !versiones_ || !historial_cargado_ || versiones_->historial_cambios != v.historial_cambios ||
                    desde < desde_;
    if (!de_nuevo && versiones_->historial_altas != v.historial_altas)
      de_nuevo = !sumar_altas(bd, v.historial_altas - versiones_->historial_altas);
    if (de_nuevo) cargar_historial(bd, desde);
    if (auto claves = leer_claves_sueltas(bd, desde_recientes); !claves) {
      versiones_.reset();
      return fallo(claves.error());
    }
    versiones_ = v;
    lectura.terminar();

    // The week's plays per song, as the count by song of the history rows from that instant on.
    std::unordered_map<int64_t, int64_t> semana;
    semana.reserve(semana_puesta_.size());
    auto primera = std::lower_bound(escuchadas_.begin(), escuchadas_.end(), desde_semana,
                                    [](const Escuchada& e, int64_t ts) { return e.ts < ts; });
    for (auto it = primera; it != escuchadas_.end(); ++it)
      if (it->cancion_legible && it->cancion_id) ++semana[*it->cancion_id];
    for (const auto& e : raras_)
      if (e.cancion_legible && e.cancion_id && desde_incluye(e, desde_semana)) ++semana[*e.cancion_id];
    if (semana != semana_puesta_) {
      TablaCandidatos& tabla = tabla_propia();
      quitar_semana(tabla, semana_puesta_);
      poner_semana(tabla, *grupos_, semana);
      semana_puesta_ = std::move(semana);
      ++version_tabla_;
    }

    // The recent plays, oldest first; rows the loader could not read are left out as it does.
    auto reciente = std::lower_bound(escuchadas_.begin(), escuchadas_.end(), desde_recientes,
                                     [](const Escuchada& e, int64_t ts) { return e.ts < ts; });
    p->escuchas.reservar(static_cast<size_t>(escuchadas_.end() - reciente));
    for (auto it = reciente; it != escuchadas_.end(); ++it) {
      if (!it->cancion_legible || !it->clave_artista) continue;
      const Candidato* c = nullptr;
      if (it->cancion_id)
        if (auto t = tabla_->find(*it->cancion_id); t != tabla_->end()) c = &t->second;
      const std::pair<TextoCompartido, TextoCompartido>* suelta = nullptr;
      if (!c && !todas_ && it->cancion_id)
        if (auto s = claves_sueltas_.find(*it->cancion_id); s != claves_sueltas_.end()) suelta = &s->second;
      if (c)
        p->escuchas.agregar(Escucha{it->cancion_id, c->clave_artista, c->clave_album, it->ts});
      else if (suelta) p->escuchas.agregar(Escucha{it->cancion_id, suelta->first, suelta->second, it->ts});
      else
        p->escuchas.agregar(Escucha{it->cancion_id, *it->clave_artista, std::string(), it->ts});
    }
  } catch (const ErrorBd& e) {
    versiones_.reset();
    return fallo(e.what());
  }
  p->dueno_tabla = prestamos_.prestar(tabla_);
  p->tabla = tabla_.get();
  p->versiones = *versiones_;
  p->carga_tabla = carga_tabla_;
  p->version_tabla = version_tabla_;
  if (escribiendo) versiones_.reset();
  return p;
}

std::shared_ptr<MemoriaRotacion> memoria_rotacion(Contexto& ctx) { return ctx.memorias().memoria<MemoriaRotacion>(); }

}  // namespace orquil

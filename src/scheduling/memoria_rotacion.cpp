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

void MemoriaRotacion::agregar(std::vector<Escuchada>& escuchadas, std::vector<Escuchada>& raras, Escuchada e) {
  if (!e.instante_entero) {
    raras.push_back(std::move(e));
    return;
  }
  // New plays are usually the latest ones.
  if (escuchadas.empty() || antes(escuchadas.back().ts, escuchadas.back().id, e.ts, e.id)) {
    escuchadas.push_back(std::move(e));
    return;
  }
  auto it = std::upper_bound(escuchadas.begin(), escuchadas.end(), e,
                             [](const Escuchada& a, const Escuchada& b) { return antes(a.ts, a.id, b.ts, b.id); });
  escuchadas.insert(it, std::move(e));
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

MemoriaRotacion::Historial MemoriaRotacion::leer_historial(Bd& bd, int64_t desde) {
  Historial h;
  auto s = bd.consultar(
      "SELECT id, timestamp, cancion_id, artista FROM historial_reproduccion WHERE timestamp >= ?1 AND tipo = 'cancion'",
      desde);
  while (s.paso()) agregar(h.escuchadas, h.raras, leer_escuchada(s));
  auto m = bd.preparar("SELECT COALESCE(MAX(id), 0) FROM historial_reproduccion");
  h.ultimo_id = m.paso() ? m.entero(0) : 0;
  h.desde = desde;
  return h;
}

void MemoriaRotacion::cargar_historial(Bd& bd, int64_t desde, LeidoAntes& leido) {
  historial_cargado_ = false;
  Historial h = leido.historial && leido.historial->desde == desde ? std::move(*leido.historial) : leer_historial(bd, desde);
  leido.historial.reset();
  escuchadas_ = std::move(h.escuchadas);
  raras_ = std::move(h.raras);
  ultimo_id_ = h.ultimo_id;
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
  while (s.paso()) agregar(escuchadas_, raras_, leer_escuchada(s));
  ultimo_id_ = ultimo;
  return true;
}

TablaCandidatos& MemoriaRotacion::tabla_propia() {
  // Loans are made only under the memory's lock, held here: a table not lent now stays so until
  // the lock is let go, and every loan given back was read to its end before this.
  if (prestamos_.prestado(tabla_.get())) {
    if (copia_hecha_ && copia_de_ == tabla_.get()) tabla_ = std::move(copia_hecha_);
    else tabla_ = std::make_shared<TablaCandidatos>(*tabla_);
    copia_hecha_.reset();
    copia_de_ = nullptr;
    ++carga_tabla_;
  }
  return *tabla_;
}

Resultado<void> MemoriaRotacion::cargar_tabla(Bd& bd, LecturaAdjunta* adjunta, LeidoAntes& leido) {
  std::optional<TablaCandidatos> tabla = std::move(leido.tabla);
  leido.tabla.reset();
  if (!tabla) {
    // A reading beside it takes one pass of the library, never two.
    auto t = leer_candidatos(bd, adjunta && !adjunta->leida ? adjunta : nullptr);
    if (!t) return fallo(t.error());
    tabla = std::move(*t);
  }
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

Resultado<void> MemoriaRotacion::tomar_cambios(Bd& bd, int64_t desde_version, LecturaAdjunta* adjunta,
                                               LeidoAntes& leido) {
  auto cambios = leer_candidatos_cambiados(bd, desde_version);
  if (!cambios) return fallo(cambios.error());
  // Past a quarter of the library, one reading of it all is cheaper than finding each song.
  if (cambios->ids.size() > tabla_->size() / 4 + 64) {
    if (todas_) return cargar_tabla(bd, adjunta, leido);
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

MemoriaRotacion::PorLeer MemoriaRotacion::por_leer(const VersionesDatos& v, bool algunas, int64_t desde) const {
  // As prestar_de decides below: another line of the file, or the categories changed, empties the
  // table; a loan of the whole library then reads it, as it does when only categories are held.
  const bool otra_linea = !versiones_ || !sigue_la_misma_linea(*versiones_, v);
  const bool vacia = otra_linea || !tabla_ || versiones_->categorias != v.categorias;
  PorLeer r;
  r.tabla = !algunas && (vacia || !todas_);
  r.historial = otra_linea || !historial_cargado_ || versiones_->historial_cambios != v.historial_cambios || desde < desde_;
  // A table kept and still lent is copied before songs or the week's plays change in it.
  r.copia = !vacia && !r.tabla && prestamos_.prestado(tabla_.get()) &&
            (versiones_->biblioteca != v.biblioteca || versiones_->historial_altas != v.historial_altas ||
             versiones_->historial_cambios != v.historial_cambios);
  return r;
}

Resultado<std::shared_ptr<MemoriaRotacion::Prestamo>> MemoriaRotacion::prestar_de(Bd& bd, int64_t ahora,
                                                                                  const ReglasRotacion& reglas,
                                                                                  const std::vector<int64_t>* ids,
                                                                                  LecturaAdjunta* adjunta) {
  auto p = std::make_shared<Prestamo>();
  p->memoria = shared_from_this();
  bool escribiendo = false;
  // One snapshot: the counters and every row read agree, those read before the lock is taken and
  // those read under it.
  std::optional<LecturaDeUnInstante> lectura;
  std::optional<VersionesDatos> leidas;
  int64_t desde_semana = 0, desde_recientes = 0;
  LeidoAntes leido;
  try {
    lectura.emplace(bd);
    // What a transaction holding writes reads may yet be rolled back: it is lent, never kept.
    escribiendo = sqlite3_txn_state(bd.crudo(), "main") == SQLITE_TXN_WRITE;
    leidas = leer_versiones_datos(bd);
    auto ventana = ventana_escuchas_ms(bd, reglas);
    if (!ventana) return fallo(ventana.error());
    desde_semana = restar_saturado(ahora, kVentanaSemanaMs);
    desde_recientes = restar_saturado(ahora, *ventana);
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
  const VersionesDatos& v = *leidas;
  const int64_t desde = std::min(desde_semana, desde_recientes);

  // The long reads (the whole library, a week of plays) are made with the lock let go, then put in
  // under it: a planning command running below the air, kept off the processor in the middle of
  // one, would otherwise keep the on-air choice waiting for the memory all that while. What was
  // read in this snapshot stays good whoever took the lock meanwhile; what another loan changed in
  // between is judged again under the lock, and read there only if it changed twice.
  CerrojoTomado cerrojo(m_);
  try {
    for (int vuelta = 0; vuelta < 2; ++vuelta) {
      const PorLeer falta = por_leer(v, ids != nullptr, desde);
      const bool tabla = falta.tabla && !leido.tabla;
      const bool historial = falta.historial && !leido.historial;
      const bool copia = falta.copia && leido.copia_de != tabla_.get();
      if (!tabla && !historial && !copia) break;
      // Lent until this loan is made: nobody changes it while it is copied, nor before the copy
      // takes its place.
      if (copia) leido.prestada = prestamos_.prestar(tabla_);
      cerrojo.unlock();
      if (copia) {
        leido.copia = std::make_shared<TablaCandidatos>(*leido.prestada);
        leido.copia_de = leido.prestada.get();
      }
      // A failed read changed nothing: the lock stays let go to the end.
      if (tabla) {
        auto t = leer_candidatos(bd, adjunta && !adjunta->leida ? adjunta : nullptr);
        if (!t) return fallo(t.error());
        leido.tabla = std::move(*t);
      }
      if (historial) {
        try {
          leido.historial = leer_historial(bd, desde);
        } catch (const ErrorBd& e) {
          return fallo(e.what());
        }
      }
      cerrojo.lock();
    }

    // Kept for this loan only: another table may later be made where the copied one was.
    copia_hecha_ = std::move(leido.copia);
    copia_de_ = leido.copia_de;
    struct Olvidar {
      MemoriaRotacion& m;
      ~Olvidar() {
        m.copia_hecha_.reset();
        m.copia_de_ = nullptr;
      }
    } olvidar{*this};

    // Another file put in the place of the one read, a copy restored over it, or none of its own:
    // everything again.
    if (versiones_ && !sigue_la_misma_linea(*versiones_, v)) versiones_.reset();
    // The plays kept do not depend on the library: they are read again only for their own reasons.
    Resultado<void> biblioteca;
    if (!versiones_ || !tabla_ || versiones_->categorias != v.categorias) vaciar_tabla();
    else if (versiones_->biblioteca != v.biblioteca) biblioteca = tomar_cambios(bd, versiones_->biblioteca, adjunta, leido);
    if (biblioteca)
      biblioteca = ids ? cubrir(bd, *ids) : todas_ ? Resultado<void>() : cargar_tabla(bd, adjunta, leido);
    if (!biblioteca) {
      versiones_.reset();
      return fallo(biblioteca.error());
    }

    bool de_nuevo = !versiones_ || !historial_cargado_ || versiones_->historial_cambios != v.historial_cambios ||
                    desde < desde_;
    if (!de_nuevo && versiones_->historial_altas != v.historial_altas)
      de_nuevo = !sumar_altas(bd, v.historial_altas - versiones_->historial_altas);
    if (de_nuevo) cargar_historial(bd, desde, leido);
    if (auto claves = leer_claves_sueltas(bd, desde_recientes); !claves) {
      versiones_.reset();
      return fallo(claves.error());
    }
    versiones_ = v;
    lectura->terminar();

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

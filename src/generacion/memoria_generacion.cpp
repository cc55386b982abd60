#include "generacion/memoria_generacion.hpp"

#include <algorithm>
#include <cmath>

#include "core/bd.hpp"
#include "core/contexto.hpp"

namespace orquil {

namespace {

// Whether a song goes into its category's list: it has a category and is not blocked.
bool en_lista(const CancionLog& c) { return c.categoria_id && c.uso != "bloqueada"; }

// Whether songs read at `a` are what reading them at `b` gives: the same file, never restored over,
// at the same library and categories.
bool misma_biblioteca(const VersionesDatos& a, const VersionesDatos& b) {
  return a.archivo.existe() && a.archivo == b.archivo && a.esquema == b.esquema && a.biblioteca == b.biblioteca &&
         a.categorias == b.categorias;
}

}  // namespace

CancionesPorCategoria agrupar_por_categoria(const CancionesLog& canciones, const std::vector<int64_t>& excluir) {
  CancionesPorCategoria r;
  for (const auto& [id, c] : canciones) {
    if (!en_lista(c)) continue;
    if (std::find(excluir.begin(), excluir.end(), *c.categoria_id) != excluir.end()) continue;
    r[*c.categoria_id].push_back(id);  // the pool walks by ascending id
  }
  return r;
}

Resultado<CancionesLeidas> leer_canciones_aparte(Bd& bd) {
  try {
    Transaccion lectura(bd);
    CancionesLeidas r;
    r.versiones = leer_versiones_datos(bd);
    auto canciones = cargar_canciones_log(bd);
    if (!canciones) return fallo(canciones.error());
    r.canciones = std::move(*canciones);
    return r;
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
}

bool MemoriaGeneracion::leera_todo() {
  std::lock_guard lock(m_);
  return !canciones_ || !leidas_en_;
}

Resultado<void> MemoriaGeneracion::leer_canciones(Bd& bd, const VersionesDatos& del_prestamo,
                                                  std::optional<CancionesLeidas>& leidas) {
  try {
    LecturaDeUnInstante lectura(bd);
    const VersionesDatos v = leer_versiones_datos(bd);
    const bool mismo_instante = misma_biblioteca(v, del_prestamo);
    // What a transaction holding writes reads may yet be rolled back: it is never kept.
    const bool escribiendo = sqlite3_txn_state(bd.crudo(), "main") == SQLITE_TXN_WRITE;
    // What changed since the songs kept, in the same file and when the categories are as they
    // were: their names and classes are in every song of theirs.
    if (canciones_ && leidas_en_ && mismo_instante && !escribiendo && sigue_la_misma_linea(*leidas_en_, v) &&
        v.categorias == leidas_en_->categorias) {
      std::vector<int64_t> ids;
      auto leidas = cargar_canciones_log_cambiadas(bd, leidas_en_->biblioteca, ids);
      if (!leidas) return fallo(leidas.error());
      if (ids.size() <= canciones_->size() / 4 + 64) {
        lectura.terminar();
        ofertas_.reset();  // its lookups point into what changes below
        if (prestamos_.prestado(canciones_.get())) canciones_ = std::make_shared<CancionesLog>(*canciones_);
        canciones_->cambiar(ids, std::move(*leidas));
        leidas_en_ = v;
        return {};
      }
    }
    // Songs read before at these very versions of the file, the library and the categories are
    // what reading them now gives: every change to a column read moves one of the counters.
    const bool leidas_valen = leidas && misma_biblioteca(leidas->versiones, v);
    Resultado<CancionesLog> todas =
        leidas_valen ? Resultado<CancionesLog>(std::move(leidas->canciones)) : cargar_canciones_log(bd);
    leidas.reset();
    if (!todas) return fallo(todas.error());
    lectura.terminar();
    ofertas_.reset();
    canciones_ = std::make_shared<CancionesLog>(std::move(*todas));
    // Songs read at another instant than the loan's table serve this loan alone, as do those read
    // in a transaction holding writes.
    leidas_en_ = mismo_instante && !escribiendo ? std::optional<VersionesDatos>(v) : std::nullopt;
    return {};
  } catch (const ErrorBd& e) {
    return fallo(e.what());
  }
}

Resultado<MemoriaGeneracion::Biblioteca> MemoriaGeneracion::para(Bd& bd, const MemoriaRotacion::Prestamo& prestamo,
                                                                  std::optional<CancionesLeidas> leidas) {
  std::lock_guard lock(m_);
  const TablaCandidatos& tabla = *prestamo.tabla;
  if (!canciones_ || !leidas_en_ || !misma_biblioteca(*leidas_en_, prestamo.versiones)) {
    if (auto r = leer_canciones(bd, prestamo.versiones, leidas); !r) {
      canciones_.reset();
      return fallo(r.error());
    }
    listas_.reset();
    tabla_ = nullptr;
  }
  // Lookups made in this call, moved into the offers below; offers made before hold the lookups
  // of that same table, which a new version of its values only copies.
  std::map<int64_t, OfertaPrestada> nuevas;
  const bool buscar = rotacion_.lock() != prestamo.memoria || tabla_ != prestamo.tabla ||
                      carga_ != prestamo.carga_tabla || !leidas_en_ || !ofertas_;
  if (buscar) {
    // One walk along the songs and the table together, both in ascending id, finds every list's
    // songs and candidates (and makes the lists when the songs are new): a library of 200,000
    // songs is too large for the caches, so a search or a walk per category would cost each
    // category's share of the library again. Each list is made at its size, counted first: one
    // grown by doubling writes its songs about twice over, into memory the process never had.
    std::map<int64_t, size_t> cuantas;
    {
      int64_t ultima = 0;
      size_t* n = nullptr;
      for (const auto& [id, cancion] : *canciones_) {
        if (!en_lista(cancion)) continue;
        if (!n || *cancion.categoria_id != ultima) n = &cuantas[ultima = *cancion.categoria_id];
        ++*n;
      }
    }
    std::unique_ptr<CancionesPorCategoria> listas;
    if (!listas_) listas = std::make_unique<CancionesPorCategoria>();
    for (const auto& [categoria, n] : cuantas) {
      OfertaPrestada& o = nuevas[categoria];
      o.candidatos.reserve(n);
      o.canciones.reserve(n);
      if (listas) (*listas)[categoria].reserve(n);
    }
    int64_t ultima = 0;
    OfertaPrestada* o = nullptr;
    std::vector<int64_t>* lista = nullptr;
    auto t = tabla.begin();
    for (const auto& [id, cancion] : *canciones_) {
      if (!en_lista(cancion)) continue;
      if (!o || *cancion.categoria_id != ultima) {
        ultima = *cancion.categoria_id;
        o = &nuevas[ultima];
        if (listas) lista = &(*listas)[ultima];
      }
      while (t != tabla.end() && t->first < id) ++t;
      o->candidatos.push_back(t != tabla.end() && t->first == id ? &t->second : nullptr);
      o->canciones.push_back(&cancion);
      if (listas) lista->push_back(id);
    }
    if (listas) listas_ = std::move(listas);
    std::vector<std::pair<double, uint32_t>> largos;  // reused from one list to the next
    for (auto& [categoria, o] : nuevas) {
      // Each length is read once, beside its position: a sort that compared through the pointers
      // would fetch two candidates from all over the table at every comparison.
      largos.clear();
      largos.reserve(o.candidatos.size());
      for (size_t k = 0; k < o.candidatos.size(); ++k)
        if (o.candidatos[k] && std::isfinite(o.candidatos[k]->duracion))
          largos.emplace_back(o.candidatos[k]->duracion, static_cast<uint32_t>(k));
      std::sort(largos.begin(), largos.end());  // equal lengths by position, as a stable sort leaves them
      auto orden = std::make_shared<std::vector<uint32_t>>();
      orden->reserve(largos.size());
      for (const auto& [largo, k] : largos) orden->push_back(k);
      o.por_duracion = std::move(orden);
    }
    ofertas_.reset();
    rotacion_ = prestamo.memoria;
    tabla_ = prestamo.tabla;
    carga_ = prestamo.carga_tabla;
  }
  if (!ofertas_ || version_ != prestamo.version_tabla || !leidas_en_) {
    auto ofertas = std::make_shared<OfertasPrestadas>();
    ofertas->canciones = canciones_;
    ofertas->listas = listas_;
    if (buscar) {
      for (auto& [categoria, o] : nuevas) o.compactos = ListaCompacta(compactar(o.candidatos));
      ofertas->por_categoria = std::move(nuevas);
    } else {
      for (const auto& [categoria, o] : ofertas_->por_categoria)
        ofertas->por_categoria.emplace(
            categoria, OfertaPrestada{o.candidatos, o.canciones, ListaCompacta(compactar(o.candidatos)), o.por_duracion});
    }
    ofertas_ = std::move(ofertas);
    version_ = prestamo.version_tabla;
  }
  // The lookups go out with the table they point into, and with the loan of the songs they point
  // into too.
  struct ConSuTabla {
    std::shared_ptr<const OfertasPrestadas> ofertas;
    std::shared_ptr<const TablaCandidatos> tabla;
    std::shared_ptr<const CancionesLog> canciones;
  };
  auto canciones = prestamos_.prestar(canciones_);
  auto con_tabla = std::make_shared<const ConSuTabla>(ConSuTabla{ofertas_, prestamo.dueno_tabla, canciones});
  return Biblioteca{std::move(canciones), std::shared_ptr<const OfertasPrestadas>(con_tabla, con_tabla->ofertas.get())};
}

std::shared_ptr<MemoriaGeneracion> memoria_generacion(Contexto& ctx) {
  return ctx.memorias().memoria<MemoriaGeneracion>();
}

}  // namespace orquil

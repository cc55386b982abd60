#include "generacion/memoria_generacion.hpp"

#include <algorithm>
#include <cmath>

#include "core/bd.hpp"
#include "core/contexto.hpp"

namespace orquil {

CancionesPorCategoria agrupar_por_categoria(const CancionesLog& canciones, const std::vector<int64_t>& excluir) {
  CancionesPorCategoria r;
  for (const auto& [id, c] : canciones) {
    if (!c.categoria_id || c.uso == "bloqueada") continue;
    if (std::find(excluir.begin(), excluir.end(), *c.categoria_id) != excluir.end()) continue;
    r[*c.categoria_id].push_back(id);  // the pool walks by ascending id
  }
  return r;
}

Resultado<MemoriaGeneracion::Biblioteca> MemoriaGeneracion::para(Bd& bd, const MemoriaRotacion::Prestamo& prestamo) {
  std::lock_guard lock(m_);
  const TablaCandidatos& tabla = *prestamo.tabla;
  if (carga_ != prestamo.carga_tabla || !canciones_) {
    std::shared_ptr<const CancionesLog> canciones;
    bool misma_version = false;
    try {
      Transaccion lectura(bd);
      misma_version = leer_versiones_datos(bd).biblioteca == prestamo.version_biblioteca;
      auto leidas = cargar_canciones_log(bd);
      if (!leidas) return fallo(leidas.error());
      canciones = std::make_shared<const CancionesLog>(std::move(*leidas));
    } catch (const ErrorBd& e) {
      return fallo(e.what());
    }
    auto listas = std::make_shared<const CancionesPorCategoria>(agrupar_por_categoria(*canciones, {}));
    std::map<const std::vector<int64_t>*, Punteros> punteros;
    for (const auto& [categoria, ids] : *listas) {
      Punteros& p = punteros[&ids];
      p.candidatos = buscar_candidatos(ids, tabla);
      p.canciones.reserve(ids.size());
      for (int64_t id : ids) p.canciones.push_back(&canciones->at(id));  // grouped from these very songs
      auto orden = std::make_shared<std::vector<uint32_t>>();
      for (size_t k = 0; k < ids.size(); ++k)
        if (p.candidatos[k] && std::isfinite(p.candidatos[k]->duracion)) orden->push_back(static_cast<uint32_t>(k));
      std::stable_sort(orden->begin(), orden->end(), [&](uint32_t a, uint32_t b) {
        return p.candidatos[a]->duracion < p.candidatos[b]->duracion;
      });
      p.por_duracion = std::move(orden);
    }
    canciones_ = std::move(canciones);
    listas_ = std::move(listas);
    punteros_ = std::move(punteros);
    ofertas_.reset();
    // Songs read at another version than the table's serve this loan alone.
    carga_ = misma_version ? prestamo.carga_tabla : 0;
  }
  if (!ofertas_ || version_ != prestamo.version_tabla || carga_ == 0) {
    auto ofertas = std::make_shared<OfertasPrestadas>();
    ofertas->canciones = canciones_;
    ofertas->listas = listas_;
    for (const auto& [lista, p] : punteros_)
      ofertas->por_lista.emplace(lista, OfertaPrestada{p.candidatos, p.canciones, compactar(p.candidatos), p.por_duracion});
    ofertas_ = std::move(ofertas);
    version_ = prestamo.version_tabla;
  }
  return Biblioteca{canciones_, ofertas_};
}

std::shared_ptr<MemoriaGeneracion> memoria_generacion(Contexto& ctx) {
  return ctx.estados().perezoso<MemoriaGeneracion>();
}

}  // namespace orquil

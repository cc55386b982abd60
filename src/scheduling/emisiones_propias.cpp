#include "scheduling/emisiones_propias.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <tuple>

#include "core/emparejamiento.hpp"
#include "core/rutinas.hpp"

namespace orquil {

std::vector<std::optional<int64_t>> emparejar_salidas(const std::vector<SalidaPrevista>& salidas,
                                                      const ListaEscuchas& escuchas, int64_t fin_dia_ms) {
  std::vector<std::optional<int64_t>> propias(salidas.size());
  std::map<int64_t, std::vector<size_t>> por_cancion;
  for (size_t i = 0; i < salidas.size(); ++i)
    if (escuchas.de_cancion(salidas[i].cancion_id)) por_cancion[salidas[i].cancion_id].push_back(i);
  for (auto& par : por_cancion) {
    // Plain names, not a structured binding: the pairing's lambda below captures them.
    const int64_t cancion = par.first;
    auto& suyas = par.second;
    std::stable_sort(suyas.begin(), suyas.end(),
                     [&](size_t a, size_t b) { return salidas[a].inicio_ms < salidas[b].inicio_ms; });
    // Only the plays that some airing could own: none before the first airing's early entry, none
    // after the day.
    const auto& todas = *escuchas.de_cancion(cancion);
    const int64_t primera = restar_saturado(salidas[suyas.front()].inicio_ms, kAdelantoEntradaMs);
    const auto desde = std::lower_bound(todas.begin(), todas.end(), primera);
    const std::vector<int64_t> candidatas(desde, std::lower_bound(desde, todas.end(), fin_dia_ms));
    if (candidatas.empty()) continue;
    // An airing skipped early in the day must not take the play of a later copy of its song
    // (greedily, the first free airing would), nor may a late day lose an airing: the most plays
    // matched in order, then the least moved from their airings.
    const EmparejamientoEnOrden pares(suyas.size(), candidatas.size(),
                                      [&](size_t i, size_t j) -> std::optional<int64_t> {
                                        const int64_t inicio = salidas[suyas[i]].inicio_ms;
                                        if (candidatas[j] < restar_saturado(inicio, kAdelantoEntradaMs) ||
                                            candidatas[j] > sumar_saturado(inicio, kRetrasoMaximoMs))
                                          return std::nullopt;
                                        return std::llabs(restar_saturado(candidatas[j], inicio));
                                      });
    const auto parejas = pares.parejas();
    for (size_t i = 0; i < suyas.size(); ++i)
      if (parejas[i]) propias[suyas[i]] = candidatas[*parejas[i]];
  }
  return propias;
}

bool origen_fuera_del_orden(std::string_view origen) {
  static constexpr std::array<std::string_view, 5> kFuera = {"botonera", "pisador", "sweeper", "hora", "prueba"};
  return std::find(kFuera.begin(), kFuera.end(), origen) != kFuera.end();
}

namespace {

// How far from its row's time a play that names its row may be: the same day's airing, not
// another day's of a row that kept its id.
constexpr int64_t kMismoDiaMs = 12 * 3600000;

// The content a song or block row airs, as one key; lists are matched by their songs.
std::optional<std::string> clave_fila(const FilaDelOrden& f) {
  if (f.tipo == "manual") return "m:" + f.titulo;
  if (f.tipo == "cancion") return f.cancion_id ? "c:" + std::to_string(*f.cancion_id) : "t:" + f.titulo;
  return std::nullopt;
}

std::string clave_escucha(const EscuchaDeFila& e) {
  if (e.tipo == "manual") return "m:" + e.titulo;
  return e.cancion_id ? "c:" + std::to_string(*e.cancion_id) : "t:" + e.titulo;
}

}  // namespace

std::vector<std::optional<int64_t>> emisiones_de_filas(
    const std::vector<FilaDelOrden>& filas, const std::vector<EscuchaDeFila>& escuchas,
    const std::function<std::optional<std::string>(int64_t)>& ruta_de) {
  std::vector<std::optional<int64_t>> r(filas.size());
  std::vector<size_t> propias;
  for (size_t k = 0; k < escuchas.size(); ++k)
    if (!origen_fuera_del_orden(escuchas[k].origen) && !escuchas[k].relleno) propias.push_back(k);
  std::stable_sort(propias.begin(), propias.end(),
                   [&](size_t a, size_t b) { return escuchas[a].ts_ms < escuchas[b].ts_ms; });
  std::map<int64_t, size_t> por_id;
  for (size_t i = 0; i < filas.size(); ++i) por_id.emplace(filas[i].id, i);

  // A play that names a row is that row's or nobody's.
  std::vector<size_t> sin_nombre;
  for (size_t k : propias) {
    const EscuchaDeFila& e = escuchas[k];
    if (!e.fila_id) {
      sin_nombre.push_back(k);
      continue;
    }
    auto f = por_id.find(*e.fila_id);
    if (f == por_id.end() || std::llabs(restar_saturado(e.ts_ms, filas[f->second].inicio_ms)) > kMismoDiaMs) continue;
    if (!r[f->second]) r[f->second] = e.ts_ms;
  }
  std::vector<bool> usada(escuchas.size(), false);

  // The rows of one content and the plays that may be theirs, matched in time order.
  auto emparejar = [&](std::vector<size_t> suyas, const std::vector<size_t>& indices) {
    std::stable_sort(suyas.begin(), suyas.end(), [&](size_t a, size_t b) {
      return std::tie(filas[a].inicio_ms, filas[a].id) < std::tie(filas[b].inicio_ms, filas[b].id);
    });
    const EmparejamientoEnOrden pares(suyas.size(), indices.size(), [&](size_t i, size_t j) -> std::optional<int64_t> {
      const int64_t inicio = filas[suyas[i]].inicio_ms;
      const int64_t t = escuchas[indices[j]].ts_ms;
      if (t < restar_saturado(inicio, kAdelantoEntradaMs) || t > sumar_saturado(inicio, kRetrasoMaximoMs))
        return std::nullopt;
      return std::llabs(restar_saturado(t, inicio));
    });
    const auto parejas = pares.parejas();
    for (size_t i = 0; i < suyas.size(); ++i)
      if (parejas[i]) {
        r[suyas[i]] = escuchas[indices[*parejas[i]]].ts_ms;
        usada[indices[*parejas[i]]] = true;
      }
  };

  std::map<std::string, std::pair<std::vector<size_t>, std::vector<size_t>>> por_clave;
  for (size_t i = 0; i < filas.size(); ++i)
    if (!r[i])
      if (auto c = clave_fila(filas[i])) por_clave[*c].first.push_back(i);
  for (size_t k : sin_nombre)
    if (auto g = por_clave.find(clave_escucha(escuchas[k])); g != por_clave.end()) g->second.second.push_back(k);
  for (auto& grupo : por_clave)
    if (!grupo.second.second.empty()) emparejar(grupo.second.first, grupo.second.second);

  // Lists: the same list (its folder, or its songs) is one content.
  std::map<std::string, std::vector<size_t>> listas;
  for (size_t i = 0; i < filas.size(); ++i) {
    const FilaDelOrden& f = filas[i];
    if (r[i] || f.tipo != "lista") continue;
    std::string c;
    if (f.lista_carpeta && !f.lista_carpeta->empty()) {
      c = "d:" + *f.lista_carpeta;
    } else {
      c = "l:";
      for (int64_t id : f.lista_cancion_ids) c += std::to_string(id) + ",";
    }
    listas[c].push_back(i);
  }
  for (const auto& grupo : listas) {
    const std::vector<size_t>& suyas = grupo.second;
    const FilaDelOrden& f = filas[suyas.front()];
    std::string carpeta;
    if (f.lista_carpeta && !f.lista_carpeta->empty()) {
      carpeta = *f.lista_carpeta;
      while (!carpeta.empty() && (carpeta.back() == '/' || carpeta.back() == '\\')) carpeta.pop_back();
      carpeta += '/';
    }
    auto tiene = [&](int64_t cancion) {
      if (carpeta.empty())
        return std::find(f.lista_cancion_ids.begin(), f.lista_cancion_ids.end(), cancion) != f.lista_cancion_ids.end();
      if (!ruta_de) return false;
      const auto ruta = ruta_de(cancion);
      return ruta && ruta->starts_with(carpeta);
    };
    std::vector<size_t> indices;
    for (size_t k : sin_nombre) {
      const EscuchaDeFila& e = escuchas[k];
      if (!usada[k] && e.tipo != "manual" && e.cancion_id && tiene(*e.cancion_id)) indices.push_back(k);
    }
    if (!indices.empty()) emparejar(suyas, indices);
  }
  return r;
}

std::vector<bool> filas_que_esperan(const std::vector<FilaDelOrden>& filas,
                                    const std::vector<std::optional<int64_t>>& emitidas, int64_t ahora_ms) {
  const FilaDelOrden* ultima = nullptr;
  for (size_t i = 0; i < filas.size(); ++i)
    if (emitidas[i] && (!ultima || std::tie(filas[i].inicio_ms, filas[i].id) > std::tie(ultima->inicio_ms, ultima->id)))
      ultima = &filas[i];
  std::vector<bool> r(filas.size(), false);
  for (size_t i = 0; i < filas.size(); ++i) {
    if (emitidas[i]) continue;
    r[i] = ultima ? std::tie(filas[i].inicio_ms, filas[i].id) > std::tie(ultima->inicio_ms, ultima->id)
                  : sumar_saturado(filas[i].inicio_ms, filas[i].duracion_ms) > ahora_ms;
  }
  return r;
}

}  // namespace orquil

/*
 * Rewrites a day's log in place in two passes and returns one Spanish sentence for each change
 * made. The first pass moves each hour of the summary toward its target length by swaps, removals
 * or additions, the best single change per round; the second replaces songs that break a rotation
 * rule with one of similar length. Both judge songs against the recent plays, less the items' own
 * airings, joined with the log as it stands at that moment. Starts are stored as text in the
 * items, so the list must be timed again after a change before anything reads them.
 */
#pragma once
// The automatic correction as plainly written as possible: the plays around an item rebuilt as a
// sorted list for every check, every later play scanned, every alternative of the category tried
// in list order, and every change made on a copy of the whole list to time the hour again. The fast
// correction must agree with it on every change, text and item.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/rutinas.hpp"
#include "generacion/autocorreccion.hpp"
#include "log/cancion_log.hpp"
#include "log/tiempos_log.hpp"
#include "scheduling/motor_rotacion.hpp"

namespace orquil::prueba::referencia {

// Joins the recent plays with the log's own items, as if every item had already sounded at its
// planned start. `sin` is the index of the item being judged, left out so that it does not count
// against itself; items with no song or no candidate add nothing.
inline std::vector<Escucha> escuchas_alrededor(const ListaEscuchas& recientes, const TablaCandidatos& cands,
                                               int64_t inicio, const std::vector<ItemLog>& items,
                                               std::optional<size_t> sin) {
  std::vector<Escucha> v = recientes.todas();
  for (size_t i = 0; i < items.size(); ++i) {
    // An empty `sin` equals no index, so then no item is left out.
    if (i == sin || !items[i].cancion_id) continue;
    auto c = cands.find(*items[i].cancion_id);
    if (c == cands.end()) continue;
    v.push_back(escucha_de(c->second, sumar_saturado(inicio, texto_a_segundos(items[i].hora) * 1000)));
  }
  // The sort is stable, so plays at the same instant keep the order they were added in: recent
  // plays first, then items in list order.
  std::stable_sort(v.begin(), v.end(), [](const Escucha& a, const Escucha& b) { return a.ts_ms < b.ts_ms; });
  return v;
}

// Checks a song at instant t against both sides: revisar_candidato gives the usual verdict, and
// the loop adds the plays strictly after t, which the song would come too close to.
inline bool cumple_alrededor(const ReglasRotacion& r, int64_t inicio, const Candidato& c, int64_t t,
                             const std::vector<Escucha>& v) {
  if (!revisar_candidato(c, t, ListaEscuchas(v), r, inicio).incumplidas.empty()) return false;
  if (!c.es_musica || v.empty()) return true;
  // An empty key or "desconocido" names no artist, so two such songs are not held apart as if one
  // artist sang both.
  const bool conocido = !c.clave_artista.empty() && c.clave_artista != "desconocido";
  for (const Escucha& e : v) {
    if (e.ts_ms <= t) continue;
    const int64_t gap = e.ts_ms - t;
    // The song's own separation wins over the general one, even when it is 0, which turns the
    // later-play check for the same song off.
    const int64_t s = c.separacion_min.value_or(r.separacion_cancion_min);
    // The limit itself is allowed: with 60 min, a gap of 59 min fails and one of 60 min (3,600,000
    // ms) passes.
    if (e.cancion_id == c.id && gap < s * 60000) return false;
    if (conocido && c.clave_artista == e.clave_artista && gap < r.separacion_artista_min * 60000) return false;
    if (!c.clave_album.empty() && c.clave_album == e.clave_album && gap < r.separacion_album_min * 60000) return false;
  }
  return true;
}

// The recent plays but those that are the items' own airings: the plays taken in time order, each
// the airing of the first item of its song (by start, list order for equal starts) that has none
// yet, when it comes no earlier than 120 s before that item's start and before the day's end
// (midnight, or the end of the log's last item when that is later).
inline ListaEscuchas sin_emisiones_propias(const ListaEscuchas& recientes, const TablaCandidatos& cands,
                                           int64_t inicio, const std::vector<ItemLog>& items) {
  std::vector<Escucha> v = recientes.todas();
  std::stable_sort(v.begin(), v.end(), [](const Escucha& a, const Escucha& b) { return a.ts_ms < b.ts_ms; });
  std::vector<bool> tomada(v.size(), false);
  int64_t fin_dia = inicio + 86400000;
  std::vector<std::pair<int64_t, int64_t>> suyos;  // start, song
  for (const ItemLog& item : items) {
    const int64_t t = inicio + texto_a_segundos(item.hora) * 1000;
    // Every item can push the day's end, even one without a song: one starting at 23:58:00 for 300
    // s moves it to 00:03:00. A negative length counts as 0.
    fin_dia = std::max(fin_dia, t + segundos_redondeados(std::max(item.duracion, 0.0)) * 1000);
    if (item.cancion_id && cands.count(*item.cancion_id)) suyos.emplace_back(t, *item.cancion_id);
  }
  std::stable_sort(suyos.begin(), suyos.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<bool> emitido(suyos.size(), false);
  for (size_t k = 0; k < v.size(); ++k) {
    if (v[k].ts_ms >= fin_dia) continue;
    for (size_t i = 0; i < suyos.size(); ++i)
      if (!emitido[i] && suyos[i].second == v[k].cancion_id) {
        // For an item due at 10:00:00, a play at 09:58:00 is its own and one at 09:57:59 is not.
        // The search stops here either way, since the song's remaining items start no earlier and
        // could not claim the play either.
        if (v[k].ts_ms >= suyos[i].first - 120000) emitido[i] = tomada[k] = true;
        break;
      }
  }
  std::vector<Escucha> quedan;
  for (size_t k = 0; k < v.size(); ++k)
    if (!tomada[k]) quedan.push_back(v[k]);
  return ListaEscuchas(std::move(quedan));
}

inline std::vector<std::string> autocorregir(const ContextoGeneracion& ctx, std::vector<ItemLog>& items,
                                             const std::vector<ResumenHora>& resumen, int64_t inicio,
                                             const ListaEscuchas& recientes_dados, uint64_t& azar) {
  // The starts are read here before anything is timed again, so the caller must pass items whose
  // hours are already calculated.
  const ListaEscuchas recientes = sin_emisiones_propias(recientes_dados, *ctx.candidatos, inicio, items);
  std::map<std::string, int64_t> cat_por_nombre, relleno_por_clock;
  for (const auto& [id, n] : ctx.nombres_categoria) cat_por_nombre[n] = id;
  for (const auto& [id, k] : ctx.clocks)
    if (k.relleno_categoria_id) relleno_por_clock[k.nombre] = *k.relleno_categoria_id;
  // Breaks, campaign spots and items without a song or a known category are never swapped or
  // removed. Requiring the category name in the map is also what lets the later `.at` lookups
  // succeed.
  auto tocable = [&](const ItemLog& i) {
    return !i.corte && !i.campana_id && i.categoria_musical && cat_por_nombre.count(*i.categoria_musical) &&
           i.cancion_id;
  };
  auto largo = [](double d) { return segundos_redondeados(d); };
  // Answers the other songs of the item's category that have both a candidate, for the rules, and
  // a library entry, to build the item. List order is kept because it settles ties.
  auto alternativas = [&](const ItemLog& i) {
    std::vector<int64_t> r;
    auto l = ctx.canciones_por_categoria->find(cat_por_nombre.at(*i.categoria_musical));
    if (l == ctx.canciones_por_categoria->end()) return r;
    for (int64_t id : l->second)
      if (id != *i.cancion_id && ctx.candidatos->count(id) && ctx.canciones->count(id)) r.push_back(id);
    return r;
  };
  auto instante = [&](const ItemLog& i) { return sumar_saturado(inicio, texto_a_segundos(i.hora) * 1000); };
  std::vector<std::string> cambios;

  for (const ResumenHora& r : resumen) {
    if (!r.clock || r.objetivo_seg <= 0) continue;
    const std::string etiqueta = etiqueta_hora_12(r.hora);
    // Each round makes one change at most and then measures again; the count stops the hour after
    // eight.
    for (int hechos = 0;; ++hechos) {
      auto tramos = recalcular_horas_log(items);
      auto tr = tramos.find(r.hora);
      // Positive when the hour runs over, negative when short: hour 10 with a 3600 s target ending
      // at 11:01:40 gives 100. An hour with no stretch is short by its whole target. Up to 60 s
      // either way is left alone.
      const int64_t d = tr != tramos.end() ? tr->second.fin - r.hora * 3600 - r.objetivo_seg : -r.objetivo_seg;
      if (std::llabs(d) < 61 || hechos == 8) break;
      std::vector<size_t> idx;
      for (size_t i = 0; i < items.size(); ++i)
        if (items[i].bloque_hora == r.hora && !items[i].evento) idx.push_back(i);
      // Songs already in the hour are not offered again, neither as a swap nor as an addition.
      std::set<int64_t> en_hora;
      for (size_t i : idx)
        if (items[i].cancion_id) en_hora.insert(*items[i].cancion_id);
      // 0 swap, 1 removal, 2 addition
      int tipo = -1;
      int64_t mejor = 0;
      // The item's index for a swap or removal, the insertion position for an addition.
      size_t cual = 0;
      int64_t nueva = 0, s_nueva = 0;
      std::string motivo;
      // The nothing before each fixed-time item, in list order (none for the list's first item).
      auto huecos = [](const std::vector<ItemLog>& l) {
        std::vector<int64_t> v;
        for (size_t k = 0; k < l.size(); ++k) {
          if (!l[k].hora_fija) continue;
          // The first item still takes an entry, so entry j stands for the same item before and
          // after a change to an item without a fixed time.
          if (k == 0) {
            v.push_back(0);
            continue;
          }
          const double d = std::isnan(l[k - 1].duracion) || l[k - 1].duracion < 0 ? 0.0 : l[k - 1].duracion;
          v.push_back(texto_a_segundos(l[k].hora) - texto_a_segundos(l[k - 1].hora) - segundos_redondeados(d));
        }
        return v;
      };
      const std::vector<int64_t> huecos_antes = huecos(items);
      std::vector<int64_t> inicios;
      for (const ItemLog& it : items) inicios.push_back(texto_a_segundos(it.hora));
      // Whether an item that started before a later hour's cutting event (or was not there: an
      // added one) starts at or after it in the changed list, its starts before the change given.
      auto cae_tras_un_corte = [](const std::vector<ItemLog>& l, const std::vector<int64_t>& antes) {
        auto bloque = [](const ItemLog& i) { return std::clamp<int64_t>(i.bloque_hora, 0, 23); };
        for (size_t k = 0; k < l.size(); ++k) {
          if (!l[k].hora_fija || l[k].modo != "corte") continue;
          const int64_t fija = *l[k].hora_fija;
          // Walks back from the cut and stops at the first item that starts before it or belongs
          // to its hour or a later one. `antes` must match the list index by index. Testing `j-- >
          // 0` lets j reach 0 without wrapping.
          for (size_t j = k; j-- > 0;) {
            if (texto_a_segundos(l[j].hora) < fija || bloque(l[j]) >= bloque(l[k])) break;
            if (antes[j] < fija) return true;
          }
        }
        return false;
      };
      // The hour's distance once a change is made on a copy of the list; a change that leaves more
      // than 2 min of nothing before a fixed-time item, more than it had, or that moves an item of
      // an earlier hour to a later hour's cut, is never made.
      auto tras = [&](std::vector<ItemLog> copia, const std::vector<int64_t>& antes) {
        auto tramos = recalcular_horas_log(copia);
        const std::vector<int64_t> h = huecos(copia);
        // A hole of exactly 120 s is accepted, and a larger one only if it was at least that large
        // before. The huge distance returned otherwise can never pass the test in `probar`.
        for (size_t j = 0; j < h.size(); ++j)
          if (h[j] > 120 && h[j] > huecos_antes[j]) return int64_t(1) << 50;
        if (cae_tras_un_corte(copia, antes)) return int64_t(1) << 50;
        auto fin = tramos.find(r.hora);
        return fin != tramos.end() ? fin->second.fin - r.hora * 3600 - r.objetivo_seg : -r.objetivo_seg;
      };
      // Keeps a change only if it gains more than 20 s: from 100 to 79 counts, to 80 does not.
      // Ties keep the one tried first: 150 s over, swapping a 180 s song for a 60 s one and
      // removing it both end 30 s off, and the swap wins.
      auto probar = [&](int64_t dp, int t, size_t i, int64_t id) {
        if (std::llabs(dp) + 20 < std::llabs(d) && (tipo < 0 || std::llabs(dp) < mejor)) {
          tipo = t, mejor = std::llabs(dp), cual = i, nueva = id;
          return true;
        }
        return false;
      };
      for (size_t i : idx) {
        const ItemLog& it = items[i];
        if (!tocable(it)) continue;
        const int64_t t = instante(it);
        auto plays = escuchas_alrededor(recientes, *ctx.candidatos, inicio, items, i);
        for (int64_t id : alternativas(it)) {
          if (en_hora.count(id)) continue;
          const Candidato& c = ctx.candidatos->at(id);
          if (!cumple_alrededor(ctx.reglas, inicio, c, t, plays)) continue;
          std::vector<ItemLog> copia = items;
          copia[i] = item_de_cancion(id, ctx.canciones->at(id), texto_a_segundos(it.hora), it.bloque_hora, it.clock, {}, "");
          probar(tras(std::move(copia), inicios), 0, i, id);
        }
        // Removal is tried only when the hour runs over, and only for songs of the category that
        // fills the item's own clock, so songs from other categories can be swapped but not
        // dropped.
        if (d > 0) {
          auto rel = relleno_por_clock.find(it.clock);
          if (rel != relleno_por_clock.end() && rel->second == cat_por_nombre.at(*it.categoria_musical)) {
            std::vector<ItemLog> copia = items;
            copia.erase(copia.begin() + i);
            // The earlier starts lose the same entry as the list, to stay aligned with it.
            std::vector<int64_t> antes = inicios;
            antes.erase(antes.begin() + static_cast<std::ptrdiff_t>(i));
            probar(tras(std::move(copia), antes), 1, i, 0);
          }
        }
      }
      // Between 61 and 90 s short, only swaps are tried.
      if (d < -90) {
        auto rel = relleno_por_clock.find(r.clock.value_or(""));
        auto lista = rel == relleno_por_clock.end() ? ctx.canciones_por_categoria->end()
                                                    : ctx.canciones_por_categoria->find(rel->second);
        if (lista != ctx.canciones_por_categoria->end()) {
          // The addition goes right after the hour's last item that is not an event, so ahead of
          // an event closing the hour. With no such item it goes before the first item of a later
          // hour, or at the list's end.
          size_t p = items.size();
          if (!idx.empty())
            p = idx.back() + 1;
          else
            for (size_t k = 0; k < items.size(); ++k)
              if (items[k].bloque_hora > r.hora) {
                p = k;
                break;
              }
          // It starts when the item before it ends, if that one is of this hour (possibly an
          // event), and otherwise at the top of the hour.
          const int64_t s = p > 0 && items[p - 1].bloque_hora == r.hora
                                ? texto_a_segundos(items[p - 1].hora) + largo(items[p - 1].duracion)
                                : r.hora * 3600;
          std::vector<int64_t> oferta;
          for (int64_t id : lista->second)
            if (!en_hora.count(id)) oferta.push_back(id);
          auto plays = escuchas_alrededor(recientes, *ctx.candidatos, inicio, items, std::nullopt);
          // The pick uses the random state passed by reference, even if the addition then loses to
          // a swap. Asking for it in other rounds could make two runs from the same seed differ.
          auto pick = elegir_candidato(oferta, *ctx.candidatos, inicio + s * 1000, ListaEscuchas(plays), ctx.reglas,
                                       inicio, azar, static_cast<double>(-d));
          if (pick && pick->avisos.empty() && ctx.canciones->count(pick->cancion_id)) {
            std::vector<ItemLog> copia = items;
            copia.insert(copia.begin() + p,
                         item_de_cancion(pick->cancion_id, ctx.canciones->at(pick->cancion_id), s, r.hora, "", {}, ""));
            std::vector<int64_t> antes = inicios;
            // The added song had no start before, so the lowest value makes it count as coming
            // before any cut; landing at or after one then rejects it.
            antes.insert(antes.begin() + static_cast<std::ptrdiff_t>(p), std::numeric_limits<int64_t>::min());
            if (probar(tras(std::move(copia), antes), 2, p, pick->cancion_id)) {
              s_nueva = s;
              motivo = pick->motivo;
            }
          }
        }
      }
      // Nothing gains enough, so further rounds would find the same and the hour is left as it is.
      if (tipo < 0) break;
      if (tipo == 1) {
        cambios.push_back(fmt::format("{}: quité \"{}\" ({}) porque la hora se pasaba.", etiqueta, items[cual].titulo,
                                      texto_min_seg(items[cual].duracion)));
        items.erase(items.begin() + cual);
      } else if (tipo == 0) {
        const ItemLog viejo = items[cual];
        const CancionLog& c = ctx.canciones->at(nueva);
        cambios.push_back(fmt::format("{}: cambié \"{}\" ({}) por \"{}\" ({}) para ajustar el tiempo.", etiqueta,
                                      viejo.titulo, texto_min_seg(viejo.duracion), c.titulo,
                                      texto_min_seg(c.duracion)));
        items[cual] = item_de_cancion(nueva, c, texto_a_segundos(viejo.hora), viejo.bloque_hora, viejo.clock, {},
                                      kMotivoAjusteTiempo);
      } else {
        const CancionLog& c = ctx.canciones->at(nueva);
        cambios.push_back(
            fmt::format("{}: agregué \"{}\" ({}) porque le faltaba tiempo.", etiqueta, c.titulo, texto_min_seg(c.duracion)));
        items.insert(items.begin() + cual, item_de_cancion(nueva, c, s_nueva, r.hora, r.clock.value_or(""), {},
                                                           kPrefijoMotivoAgregada + motivo));
      }
    }
  }

  // The rounds above end on freshly timed items, so this matters when the summary had no hour to
  // work on.
  recalcular_horas_log(items);
  for (size_t i = 0; i < items.size(); ++i) {
    const ItemLog it = items[i];
    // A song pinned by its clock is recognised only by the opening words of its reason, so
    // changing that text elsewhere would make pinned songs replaceable here.
    if (!tocable(it) || it.evento || it.motivo.rfind("Está fija", 0) == 0 || !ctx.candidatos->count(*it.cancion_id))
      continue;
    const int64_t t = instante(it);
    auto plays = escuchas_alrededor(recientes, *ctx.candidatos, inicio, items, i);
    // Only what this check reports makes an item replaceable; the test against later plays is
    // applied to the substitutes alone.
    auto rev = revisar_candidato(ctx.candidatos->at(*it.cancion_id), t, ListaEscuchas(plays), ctx.reglas, inicio);
    if (rev.incumplidas.empty()) continue;
    std::optional<int64_t> mejor;
    double mejor_dif = 0;
    for (int64_t id : alternativas(it)) {
      const Candidato& c = ctx.candidatos->at(id);
      const double dif = std::abs(c.duracion - it.duracion);
      // A difference of 25 s is accepted and 25.5 s is not; written as a negation, it also refuses
      // a length that is not a number.
      if (!(dif <= 25) || !cumple_alrededor(ctx.reglas, inicio, c, t, plays)) continue;
      // The strict comparison keeps the first in list order: for a 180 s song, 190 s listed before
      // 170 s wins.
      if (!mejor || dif < mejor_dif) mejor = id, mejor_dif = dif;
    }
    if (!mejor) continue;
    const CancionLog& c = ctx.canciones->at(*mejor);
    cambios.push_back(fmt::format("{}: cambié \"{}\" por \"{}\" porque {}.", etiqueta_hora_12(it.bloque_hora), it.titulo,
                                  c.titulo, rev.incumplidas.front().texto));
    items[i] = item_de_cancion(*mejor, c, texto_a_segundos(it.hora), it.bloque_hora, it.clock, {},
                               kMotivoReemplazoRegla);
    // The new length can shift the items that follow, and the next one is judged at its new start.
    recalcular_horas_log(items);
  }
  return cambios;
}

}  // namespace orquil::prueba::referencia

#include "generacion/autocorreccion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/base.hpp"
#include "core/contexto.hpp"
#include "core/rutinas.hpp"
#include "log/cancion_log.hpp"
#include "log/tiempos_log.hpp"
#include "log/validacion_log.hpp"
#include "scheduling/motor_rotacion.hpp"

namespace orquil {

namespace {

constexpr int64_t kTolerancia = 61;       // an hour this close to its target is left alone
constexpr int64_t kMejoraMinima = 20;     // a change must bring the hour closer by more than this
constexpr int64_t kFaltaParaAgregar = 90;  // only an hour this short gets an added song
constexpr int kCambiosPorHora = 8;
constexpr double kVentanaReemplazo = 25.0;  // seconds of length a rule replacement may differ by

uint64_t magnitud(int64_t v) { return v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }
double magnitud(double v) { return std::abs(v); }

int64_t inicio_de(const ItemLog& item) { return texto_a_segundos(item.hora); }
// An item's length as the log's time calculation counts it: a negative or undefined one adds nothing.
int64_t largo_en_reloj(double duracion) { return segundos_redondeados(std::isnan(duracion) || duracion < 0 ? 0.0 : duracion); }

// A song a touchable item may become: its candidate and pool record, and its place in the
// category's list (ascending id), which breaks ties between equally good songs.
struct Alternativa {
  int64_t id = 0;
  size_t orden = 0;
  const Candidato* candidato = nullptr;
  const CancionLog* cancion = nullptr;
};

// Each category's alternatives sorted by length, so the songs closest to a wanted length are
// found by walking outwards instead of checking the rules of every song of the category.
using IndiceAlternativas = std::map<int64_t, std::vector<Alternativa>>;

// The lent lookups of a category's list of the context's own lists, when the memories lent them.
const OfertaPrestada* prestada(const ContextoGeneracion& ctx, int64_t categoria) {
  if (!ctx.ofertas || ctx.canciones_por_categoria.puntero() != ctx.ofertas->listas) return nullptr;
  auto it = ctx.ofertas->por_categoria.find(categoria);
  return it == ctx.ofertas->por_categoria.end() ? nullptr : &it->second;
}

IndiceAlternativas indexar_alternativas(const ContextoGeneracion& ctx) {
  IndiceAlternativas indice;
  for (const auto& [categoria, ids] : *ctx.canciones_por_categoria) {
    std::vector<Alternativa> v;
    const OfertaPrestada* o = prestada(ctx, categoria);
    if (o) {  // lent already in order
      v.reserve(o->por_duracion->size());
      for (uint32_t k : *o->por_duracion) v.push_back({ids[k], k, o->candidatos[k], o->canciones[k]});
      indice.emplace(categoria, std::move(v));
      continue;
    }
    for (size_t k = 0; k < ids.size(); ++k) {
      const Candidato* c = nullptr;
      const CancionLog* p = nullptr;
      auto ic = ctx.candidatos->find(ids[k]);
      auto ip = ctx.canciones->find(ids[k]);
      if (ic != ctx.candidatos->end()) c = &ic->second;
      if (ip != ctx.canciones->end()) p = &ip->second;
      if (!c || !p || !std::isfinite(c->duracion)) continue;
      v.push_back({ids[k], k, c, p});
    }
    std::stable_sort(v.begin(), v.end(), [](const Alternativa& a, const Alternativa& b) {
      return a.candidato->duracion < b.candidato->duracion;
    });
    indice.emplace(categoria, std::move(v));
  }
  return indice;
}

// Visits the alternatives by increasing |clave| (clave must not decrease with the length), equal
// magnitudes in list order, while `sigue` holds for the magnitude, until `probar` accepts one.
template <class Clave, class Sigue, class Probar>
void recorrer_por_cercania(const std::vector<Alternativa>& v, Clave clave, Sigue sigue, Probar probar) {
  const size_t n = v.size();
  size_t der = static_cast<size_t>(
      std::partition_point(v.begin(), v.end(), [&](const Alternativa& a) { return clave(a) < 0; }) - v.begin());
  size_t izq = der;  // one past the next candidate on the left
  std::vector<const Alternativa*> grupo;
  while (izq > 0 || der < n) {
    auto m = izq > 0 ? magnitud(clave(v[izq - 1])) : magnitud(clave(v[der]));
    if (izq > 0 && der < n) m = std::min(m, magnitud(clave(v[der])));
    if (!sigue(m)) return;
    grupo.clear();
    while (izq > 0 && magnitud(clave(v[izq - 1])) == m) grupo.push_back(&v[--izq]);
    while (der < n && magnitud(clave(v[der])) == m) grupo.push_back(&v[der++]);
    if (grupo.empty()) return;  // not a number: nothing is closer than anything
    std::sort(grupo.begin(), grupo.end(), [](const Alternativa* a, const Alternativa* b) { return a->orden < b->orden; });
    for (const Alternativa* a : grupo)
      if (probar(*a)) return;
  }
}

enum class TipoCambio { Cambio, Quitar, Agregar };

struct MejorCambio {
  TipoCambio tipo = TipoCambio::Cambio;
  uint64_t distancia = 0;
  size_t indice = 0;  // the item changed, or where the added one goes
  const Alternativa* nueva = nullptr;
  int64_t agregada_id = 0;
  int64_t inicio = 0;  // start second of an added song
  std::string motivo = {};  // the pick's reason of an added song
};

// Where an hour's items lie in the list and how far the list has reached just before them, so a
// change can be timed again over that stretch alone: the items before the stretch do not move, and
// the item just after it is the only other one that can cut the hour short.
struct Tramo {
  int64_t hora = 0;
  size_t desde = 0;
  size_t hasta = 0;
  RelojLog antes;
};

// A change tried on the list: an item's length replaced (a swap), an item taken out, or an item of
// the hour put in before `indice`.
struct Ensayo {
  TipoCambio tipo = TipoCambio::Cambio;
  size_t indice = 0;
  double duracion = 0;
};

class Correccion {
 public:
  Correccion(const ContextoGeneracion& ctx, std::vector<ItemLog>& items, int64_t inicio_dia,
             const ListaEscuchas& recientes, uint64_t& azar)
      : ctx_(ctx),
        items_(items),
        inicio_dia_(inicio_dia),
        recientes_(recientes),
        azar_(azar),
        categorias_(mapa_categoria_por_nombre(ctx)),
        rellenos_(mapa_relleno_por_clock(ctx)),
        alternativas_(indexar_alternativas(ctx)) {}

  void fase_tiempo(const std::vector<ResumenHora>& resumen) {
    for (const ResumenHora& r : resumen) {
      if (!r.clock || r.objetivo_seg <= 0) continue;
      const std::string etiqueta = etiqueta_hora_12(r.hora);
      for (int hechos = 0; hechos < kCambiosPorHora; ++hechos) {
        const TramosHora tramos = recalcular_horas_log(items_);
        const int64_t d = distancia(r, tramos);
        if (magnitud(d) < kTolerancia) break;
        auto mejor = buscar_cambio(r, d);
        if (!mejor) break;
        aplicar(*mejor, r, etiqueta);
      }
    }
  }

  void fase_reglas() {
    recalcular_horas_log(items_);
    ListaEscuchas& escuchas = escuchas_del_log();
    for (size_t i = 0; i < items_.size(); ++i) {
      const ItemLog& item = items_[i];
      if (!tocable(item) || item.evento || item.motivo.starts_with("Está fija")) continue;
      auto cand = ctx_.candidatos->find(*item.cancion_id);
      if (cand == ctx_.candidatos->end()) continue;
      const int64_t t = instante_de_item(inicio_dia_, item);
      const Escucha propia = escucha_de(cand->second, t);
      escuchas.quitar(propia);
      const RevisionCandidato rev = revisar_candidato(cand->second, t, escuchas, ctx_.reglas, inicio_dia_);
      const Alternativa* mejor = nullptr;
      if (!rev.incumplidas.empty())
        if (auto lista = alternativas_de(item)) {
          const double largo = item.duracion;
          recorrer_por_cercania(
              *lista, [&](const Alternativa& a) { return a.candidato->duracion - largo; },
              [](double m) { return m <= kVentanaReemplazo; },
              [&](const Alternativa& a) {
                if (a.id == *item.cancion_id ||
                    !cumple_reglas_alrededor(ctx_.reglas, inicio_dia_, *a.candidato, t, escuchas))
                  return false;
                mejor = &a;
                return true;
              });
        }
      escuchas.agregar(propia);
      if (!mejor) continue;
      const ItemLog viejo = item;
      cambios.push_back(fmt::format("{}: cambié \"{}\" por \"{}\" porque {}.", etiqueta_hora_12(viejo.bloque_hora),
                                    viejo.titulo, mejor->cancion->titulo, rev.incumplidas.front().texto));
      items_[i] = item_de_cancion(mejor->id, *mejor->cancion, inicio_de(viejo), viejo.bloque_hora, viejo.clock, {},
                                  kMotivoReemplazoRegla);
      // A different length moves every later item, so their plays move too.
      recalcular_horas_log(items_);
      escuchas_del_log();
    }
  }

  std::vector<std::string> cambios;

 private:
  // A song of the table by id, each looked up once: the same few hundred songs are asked for
  // every time the list's plays are built again.
  const Candidato* candidato(int64_t id) const {
    auto [it, nuevo] = vistos_.try_emplace(id, nullptr);
    if (nuevo)
      if (auto c = ctx_.candidatos->find(id); c != ctx_.candidatos->end()) it->second = &c->second;
    return it->second;
  }
  // The recent plays plus one play per log item that names a candidate, at the item's start.
  std::optional<Escucha> escucha_del_item(const ItemLog& item) const {
    if (!item.cancion_id) return std::nullopt;
    const Candidato* c = candidato(*item.cancion_id);
    if (!c) return std::nullopt;
    return escucha_de(*c, instante_de_item(inicio_dia_, item));
  }
  // The list kept up to date with the items as they stand: only the plays of items whose song or
  // start changed since the last call are taken out and put in again. Whoever takes a play out of
  // it puts it back before the next call.
  ListaEscuchas& escuchas_del_log() {
    if (!con_recientes_) {
      // The songs already aired in the items' places are the items' own plays, which follow.
      escuchas_ = recientes_;
      quitar_emisiones_propias(escuchas_, items_, inicio_dia_, *ctx_.candidatos);
      con_recientes_ = true;
    }
    std::vector<std::pair<int64_t, int64_t>> ahora;  // start, song
    ahora.reserve(items_.size());
    for (const ItemLog& item : items_)
      if (item.cancion_id && candidato(*item.cancion_id))
        ahora.emplace_back(instante_de_item(inicio_dia_, item), *item.cancion_id);
    std::sort(ahora.begin(), ahora.end());
    std::vector<std::pair<int64_t, int64_t>> fuera, dentro;
    std::set_difference(puestas_.begin(), puestas_.end(), ahora.begin(), ahora.end(), std::back_inserter(fuera));
    std::set_difference(ahora.begin(), ahora.end(), puestas_.begin(), puestas_.end(), std::back_inserter(dentro));
    // The latest first: they lie nearest the end of the list's own order.
    for (auto it = fuera.rbegin(); it != fuera.rend(); ++it) escuchas_.quitar(escucha_de(*candidato(it->second), it->first));
    for (const auto& [t, id] : dentro) escuchas_.agregar(escucha_de(*candidato(id), t));
    puestas_ = std::move(ahora);
    return escuchas_;
  }

  // A song the correction may change: not part of a break, not a spot, of a known category.
  bool tocable(const ItemLog& item) const {
    return !item.corte && !item.campana_id && item.categoria_musical && item.cancion_id &&
           categorias_.count(*item.categoria_musical);
  }

  // How far the hour's end lies from its target, given each block's span.
  static int64_t distancia(const ResumenHora& r, const TramosHora& tramos) {
    auto tramo = tramos.find(r.hora);
    if (tramo == tramos.end()) return restar_saturado(0, r.objetivo_seg);
    return restar_saturado(restar_saturado(tramo->second.fin, multiplicar_saturado(r.hora, 3600)), r.objetivo_seg);
  }

  // Where an added song goes: after the hour's last item that is not an event, or, in an hour
  // with none, before the first item of a later hour.
  size_t donde_agregar(const ResumenHora& r, const std::vector<size_t>& indices) const {
    if (!indices.empty()) return indices.back() + 1;
    for (size_t k = 0; k < items_.size(); ++k)
      if (items_[k].bloque_hora > r.hora) return k;
    return items_.size();
  }

  // The stretch of the list that times the hour; `agregar_en` is where an added item would go.
  Tramo tramo_de(const ResumenHora& r, size_t agregar_en) const {
    Tramo t;
    t.hora = r.hora;
    t.desde = t.hasta = agregar_en;
    bool visto = false;
    for (size_t k = 0; k < items_.size(); ++k)
      if (bloque_de(items_[k]) == r.hora) {
        if (!visto) t.desde = std::min(k, agregar_en);
        visto = true;
        t.hasta = std::max(k, agregar_en);
      }
    t.hasta = std::min(t.hasta + 1, items_.size());
    // Only the hour's own span matters, so the earlier blocks' spans are not carried along.
    RelojLog hasta_aqui;
    for (size_t k = 0; k < t.desde; ++k) hasta_aqui.colocar(items_[k]);
    if (auto previo = hasta_aqui.bloque_previo()) t.antes = RelojLog(hasta_aqui.t(), *previo);
    return t;
  }

  // The hour's distance from its target once the change is made, every fixed-time item holding
  // its second as the log's own time calculation places it.
  int64_t distancia_tras(const ResumenHora& r, const Tramo& tramo, const Ensayo& e) const {
    RelojLog reloj = tramo.antes;
    auto agregar = [&] { reloj.colocar(r.hora, std::nullopt, "", e.duracion); };
    for (size_t k = tramo.desde; k < tramo.hasta; ++k) {
      const ItemLog& item = items_[k];
      if (e.tipo == TipoCambio::Agregar && k == e.indice) agregar();
      if (k != e.indice || e.tipo == TipoCambio::Agregar)
        reloj.colocar(item);
      else if (e.tipo == TipoCambio::Cambio)
        reloj.colocar(item.bloque_hora, std::nullopt, "", e.duracion);
    }
    if (e.tipo == TipoCambio::Agregar && e.indice >= tramo.hasta) agregar();
    return distancia(r, reloj.tramos());
  }

  // Whether the change would leave more than kHuecoMaximoSeg of nothing before a fixed-time item that
  // had less before it. The list is timed from the stretch on until the change no longer moves it.
  bool abre_hueco(const Tramo& tramo, const Ensayo& e) const {
    RelojLog reloj = tramo.antes;
    bool hay_previo = tramo.desde > 0;
    auto fin_de = [&](size_t k) { return sumar_saturado(inicio_de(items_[k]), largo_en_reloj(items_[k].duracion)); };
    auto colocar = [&](const ItemLog& item, size_t k) {
      const int64_t previo = reloj.t();
      const int64_t hueco = restar_saturado(reloj.colocar(item), previo);
      const bool abre = hay_previo && item.hora_fija && hueco > kHuecoMaximoSeg &&
                        hueco > (k > 0 ? restar_saturado(inicio_de(item), fin_de(k - 1)) : 0);
      hay_previo = true;
      return abre;
    };
    for (size_t k = tramo.desde; k < items_.size(); ++k) {
      const bool agregar_aqui = e.tipo == TipoCambio::Agregar && k == e.indice;
      if (k >= tramo.hasta && k > 0 && !agregar_aqui && !(e.tipo == TipoCambio::Agregar && e.indice > k) &&
          reloj.t() == fin_de(k - 1))
        return false;  // from here on every item holds its place
      if (agregar_aqui) {
        reloj.colocar(tramo.hora, std::nullopt, "", e.duracion);
        hay_previo = true;
      }
      if (k == e.indice && e.tipo == TipoCambio::Quitar) continue;
      if (k == e.indice && e.tipo == TipoCambio::Cambio) {
        reloj.colocar(items_[k].bloque_hora, std::nullopt, "", e.duracion);
        hay_previo = true;
      } else if (colocar(items_[k], k)) {
        return true;
      }
    }
    return false;
  }

  // Whether the change would make an item of an earlier hour that started before a later hour's
  // cutting event start at or after it (the event has already ended its hour). The list is timed
  // as abre_hueco times it; where the change stops moving items, the cutting event that follows
  // the hour's last items is still looked back from.
  bool cae_tras_un_corte(const Tramo& tramo, const Ensayo& e) const {
    struct Puesto {
      int64_t inicio, bloque, antes;  // start with the change, block, start without it
    };
    std::vector<Puesto> puestos;
    RelojLog reloj = tramo.antes;
    auto fin_de = [&](size_t k) { return sumar_saturado(inicio_de(items_[k]), largo_en_reloj(items_[k].duracion)); };
    // Going back from a cutting event over the items of earlier hours that start at or after it.
    auto alguno_cae = [&](int64_t fija, int64_t bloque) {
      for (auto it = puestos.rbegin(); it != puestos.rend() && it->inicio >= fija && it->bloque < bloque; ++it)
        if (it->antes < fija) return true;
      return false;
    };
    auto es_corte = [](const ItemLog& item) { return item.hora_fija && item.modo == "corte"; };
    const int64_t nunca = std::numeric_limits<int64_t>::min();  // an added item started nowhere
    for (size_t k = tramo.desde; k < items_.size(); ++k) {
      const bool agregar_aqui = e.tipo == TipoCambio::Agregar && k == e.indice;
      if (k >= tramo.hasta && k > 0 && !agregar_aqui && !(e.tipo == TipoCambio::Agregar && e.indice > k) &&
          reloj.t() == fin_de(k - 1)) {
        // From here on every item holds its place: only a cutting event right after the hour's
        // last items can still find a moved one after it, looking back over those in between.
        for (size_t j = k; j < items_.size(); ++j) {
          if (es_corte(items_[j])) return alguno_cae(*items_[j].hora_fija, bloque_de(items_[j]));
          if (bloque_de(items_[j]) > tramo.hora) break;
          puestos.push_back({inicio_de(items_[j]), bloque_de(items_[j]), inicio_de(items_[j])});
        }
        return false;
      }
      if (agregar_aqui) puestos.push_back({reloj.colocar(tramo.hora, std::nullopt, "", e.duracion), tramo.hora, nunca});
      if (k == e.indice && e.tipo == TipoCambio::Quitar) continue;
      const ItemLog& item = items_[k];
      if (es_corte(item) && alguno_cae(*item.hora_fija, bloque_de(item))) return true;
      const int64_t inicio = k == e.indice && e.tipo == TipoCambio::Cambio
                                 ? reloj.colocar(item.bloque_hora, std::nullopt, "", e.duracion)
                                 : reloj.colocar(item);
      puestos.push_back({inicio, bloque_de(item), inicio_de(item)});
    }
    return false;
  }

  const std::vector<Alternativa>* alternativas_de(const ItemLog& item) const {
    auto it = alternativas_.find(categorias_.at(*item.categoria_musical));
    return it == alternativas_.end() ? nullptr : &it->second;
  }

  std::optional<MejorCambio> buscar_cambio(const ResumenHora& r, int64_t d) {
    const uint64_t actual = magnitud(d);
    std::optional<MejorCambio> mejor;
    auto admisible = [&](uint64_t m) { return m + kMejoraMinima < actual && (!mejor || m < mejor->distancia); };

    const std::vector<size_t> indices = indices_de_la_hora(items_, r.hora);
    std::set<int64_t> en_hora;
    for (size_t i : indices)
      if (items_[i].cancion_id) en_hora.insert(*items_[i].cancion_id);
    ListaEscuchas& escuchas = escuchas_del_log();
    const size_t p = donde_agregar(r, indices);
    const Tramo tramo = tramo_de(r, p);

    for (size_t i : indices) {
      const ItemLog& item = items_[i];
      if (!tocable(item)) continue;
      const int64_t t = instante_de_item(inicio_dia_, item);
      const auto propia = escucha_del_item(item);
      if (propia) escuchas.quitar(*propia);
      if (auto lista = alternativas_de(item)) {
        // Longer songs never end the hour earlier, so the distance grows with the length and the
        // songs can be walked outwards from the one that comes closest. Each length is timed once.
        std::map<int64_t, int64_t> tras_largo;
        auto clave = [&](const Alternativa& a) {
          const int64_t largo = segundos_redondeados(a.candidato->duracion);
          auto [it, nuevo] = tras_largo.try_emplace(largo, 0);
          if (nuevo)
            it->second = distancia_tras(r, tramo, {TipoCambio::Cambio, i, static_cast<double>(largo)});
          return it->second;
        };
        std::map<int64_t, bool> hueco_tras_largo;
        auto abre = [&](const Alternativa& a) {
          const int64_t largo = segundos_redondeados(a.candidato->duracion);
          auto [it, nuevo] = hueco_tras_largo.try_emplace(largo, false);
          if (nuevo) {
            const Ensayo cambio{TipoCambio::Cambio, i, static_cast<double>(largo)};
            it->second = abre_hueco(tramo, cambio) || cae_tras_un_corte(tramo, cambio);
          }
          return it->second;
        };
        recorrer_por_cercania(*lista, clave, admisible, [&](const Alternativa& a) {
          if (en_hora.count(a.id) || !cumple_reglas_alrededor(ctx_.reglas, inicio_dia_, *a.candidato, t, escuchas) ||
              abre(a))
            return false;
          mejor = MejorCambio{.tipo = TipoCambio::Cambio, .distancia = magnitud(clave(a)), .indice = i, .nueva = &a};
          return true;
        });
      }
      if (propia) escuchas.agregar(*propia);
      if (d > 0) {
        auto relleno = rellenos_.find(item.clock);
        if (relleno != rellenos_.end() && relleno->second == categorias_.at(*item.categoria_musical)) {
          const uint64_t m = magnitud(distancia_tras(r, tramo, {TipoCambio::Quitar, i, 0}));
          if (admisible(m) && !abre_hueco(tramo, {TipoCambio::Quitar, i, 0})) mejor = MejorCambio{.tipo = TipoCambio::Quitar, .distancia = m, .indice = i};
        }
      }
    }

    if (d < -kFaltaParaAgregar) {
      auto relleno = rellenos_.find(r.clock.value_or(""));
      auto lista = relleno != rellenos_.end() ? ctx_.canciones_por_categoria->find(relleno->second)
                                              : ctx_.canciones_por_categoria->end();
      if (lista != ctx_.canciones_por_categoria->end()) {
        const int64_t s = p > 0 && items_[p - 1].bloque_hora == r.hora
                              ? sumar_saturado(inicio_de(items_[p - 1]), segundos_redondeados(items_[p - 1].duracion))
                              : multiplicar_saturado(r.hora, 3600);
        // The list's songs but those already in the hour, looked up once when the memories lent
        // them. The list is in ascending id, as `en_hora` is: each of the hour's songs is found by
        // a search and the stretches between them are taken whole.
        const std::vector<int64_t>& todas = lista->second;
        const OfertaPrestada* o = prestada(ctx_, lista->first);
        std::vector<CandidatoCompacto> oferta;
        std::vector<int64_t> ids;
        if (o) oferta.reserve(todas.size());
        auto tomar = [&](size_t desde, size_t hasta) {
          if (o)
            oferta.insert(oferta.end(), o->compactos.entradas.begin() + static_cast<std::ptrdiff_t>(desde),
                          o->compactos.entradas.begin() + static_cast<std::ptrdiff_t>(hasta));
          else
            ids.insert(ids.end(), todas.begin() + static_cast<std::ptrdiff_t>(desde),
                       todas.begin() + static_cast<std::ptrdiff_t>(hasta));
        };
        size_t desde = 0;
        for (int64_t id : en_hora) {
          const auto hasta = static_cast<size_t>(
              std::lower_bound(todas.begin() + static_cast<std::ptrdiff_t>(desde), todas.end(), id) - todas.begin());
          tomar(desde, hasta);
          desde = hasta;
          while (desde < todas.size() && todas[desde] == id) ++desde;
        }
        tomar(desde, todas.size());
        if (!o) oferta = compactar(buscar_candidatos(ids, *ctx_.candidatos));
        const int64_t t = sumar_saturado(inicio_dia_, multiplicar_saturado(s, 1000));
        auto pick = elegir_candidato(oferta, t, escuchas, ctx_.reglas, inicio_dia_, azar_, -static_cast<double>(d));
        if (pick && pick->avisos.empty()) {
          auto cancion = ctx_.canciones->find(pick->cancion_id);
          if (cancion != ctx_.canciones->end()) {
            const Ensayo agregada{TipoCambio::Agregar, p, cancion->second.duracion};
            const uint64_t m = magnitud(distancia_tras(r, tramo, agregada));
            if (admisible(m) && !abre_hueco(tramo, agregada) && !cae_tras_un_corte(tramo, agregada)) {
              mejor = MejorCambio{.tipo = TipoCambio::Agregar,
                                  .distancia = m,
                                  .indice = p,
                                  .agregada_id = pick->cancion_id,
                                  .inicio = s,
                                  .motivo = std::move(pick->motivo)};
            }
          }
        }
      }
    }
    return mejor;
  }

  void aplicar(const MejorCambio& c, const ResumenHora& r, const std::string& etiqueta) {
    switch (c.tipo) {
      case TipoCambio::Quitar: {
        const ItemLog& viejo = items_[c.indice];
        cambios.push_back(fmt::format("{}: quité \"{}\" ({}) porque la hora se pasaba.", etiqueta, viejo.titulo,
                                      texto_min_seg(viejo.duracion)));
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(c.indice));
        break;
      }
      case TipoCambio::Cambio: {
        const ItemLog viejo = items_[c.indice];
        const CancionLog& nueva = *c.nueva->cancion;
        cambios.push_back(fmt::format("{}: cambié \"{}\" ({}) por \"{}\" ({}) para ajustar el tiempo.", etiqueta,
                                      viejo.titulo, texto_min_seg(viejo.duracion), nueva.titulo,
                                      texto_min_seg(nueva.duracion)));
        items_[c.indice] = item_de_cancion(c.nueva->id, nueva, inicio_de(viejo), viejo.bloque_hora, viejo.clock, {},
                                           kMotivoAjusteTiempo);
        break;
      }
      case TipoCambio::Agregar: {
        const CancionLog& nueva = ctx_.canciones->at(c.agregada_id);
        cambios.push_back(fmt::format("{}: agregué \"{}\" ({}) porque le faltaba tiempo.", etiqueta, nueva.titulo,
                                      texto_min_seg(nueva.duracion)));
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(c.indice),
                      item_de_cancion(c.agregada_id, nueva, c.inicio, r.hora, r.clock.value_or(""), {},
                                      kPrefijoMotivoAgregada + c.motivo));
        break;
      }
    }
  }

  const ContextoGeneracion& ctx_;
  std::vector<ItemLog>& items_;
  int64_t inicio_dia_;
  const ListaEscuchas& recientes_;
  uint64_t& azar_;
  std::map<std::string, int64_t> categorias_;
  std::map<std::string, int64_t> rellenos_;
  IndiceAlternativas alternativas_;
  mutable std::unordered_map<int64_t, const Candidato*> vistos_;
  ListaEscuchas escuchas_;
  bool con_recientes_ = false;
  std::vector<std::pair<int64_t, int64_t>> puestas_;  // the items' plays in escuchas_, sorted
};

Resultado<TextoJson> autocorregir_log_final(const Args& a, Contexto& c) {
  auto bd = abrir_base(c);
  if (!bd) return fallo(bd.error());
  const std::string& fecha = a.texto("fecha");
  const int64_t offset_min = a.entero("offsetMin");
  auto leido = leer_log_final(*bd, fecha);
  if (!leido) return fallo(leido.error());
  if (!*leido) return fallo("Ese día todavía no tiene Final Log");
  // Writing back a list that could not be read would store an empty one over the operator's log.
  if (!(*leido)->items_legibles || !(*leido)->resumen_legible) return fallo(kLogFinalDanado);
  LogFinal& log = (*leido)->log;
  const int64_t ahora = ahora_ms();
  auto p = preparar_generacion(c, *bd, Escenario{}, ahora);
  if (!p) return fallo(p.error());
  const auto dia = fecha_a_dias(fecha);
  if (!dia) return fallo("Fecha no válida");
  const int64_t inicio_dia =
      restar_saturado(multiplicar_saturado(*dia, 86400000), multiplicar_saturado(offset_min, 60000));
  uint64_t azar = static_cast<uint64_t>(ahora) | 1u;
  const std::vector<ResumenHora> resumen = log.resumen;
  std::vector<std::string> cambios = autocorregir_items(p->ctx, log.items, resumen, inicio_dia, p->escuchas, azar);
  // The check reads what the correction was given: the same table and plays a fresh load gives now.
  if (auto r = revisar_log_final(log, offset_min, *p->ctx.candidatos, p->escuchas, p->ctx.reglas); !r)
    return fallo(r.error());
  if (!cambios.empty()) {
    log.editado = true;
    log.aprobado = false;
    log.aprobado_ms.reset();
    log.generado_ms = ahora;
  }
  auto escrito = guardar_y_responder_log_final(*bd, std::move(log));
  if (!escrito) return fallo(escrito.error());
  TextoJson respuesta;
  respuesta.texto.reserve(escrito->texto.size() + 64 * cambios.size() + 32);
  EscritorJson w(respuesta.texto);
  w.abrir_objeto();
  w.clave("log");
  w.escrito(escrito->texto);
  w.campo("cambios", cambios);
  w.cerrar_objeto();
  return respuesta;
}

}  // namespace

int64_t instante_de_item(int64_t inicio_dia_ms, const ItemLog& item) {
  return sumar_saturado(inicio_dia_ms, multiplicar_saturado(texto_a_segundos(item.hora), 1000));
}

bool cumple_reglas_alrededor(const ReglasRotacion& reglas, int64_t inicio_dia_ms, const Candidato& c, int64_t t,
                             const ListaEscuchas& escuchas) {
  if (!revisar_candidato(c, t, escuchas, reglas, inicio_dia_ms).incumplidas.empty()) return false;
  if (!c.es_musica || escuchas.size() == 0) return true;
  // Only the nearest later play of the same song, artist or album can be too close.
  auto demasiado_cerca = [&](const std::vector<int64_t>* instantes, int64_t minutos) {
    if (!instantes) return false;
    auto it = std::upper_bound(instantes->begin(), instantes->end(), t);
    return it != instantes->end() && restar_saturado(*it, t) < multiplicar_saturado(minutos, 60000);
  };
  if (demasiado_cerca(escuchas.de_cancion(c.id), c.separacion_min.value_or(reglas.separacion_cancion_min)))
    return false;
  if (artista_conocido(c.clave_artista) &&
      demasiado_cerca(escuchas.de_artista(c.clave_artista), reglas.separacion_artista_min))
    return false;
  if (!c.clave_album.empty() && demasiado_cerca(escuchas.de_album(c.clave_album), reglas.separacion_album_min))
    return false;
  return true;
}

std::vector<size_t> indices_de_la_hora(const std::vector<ItemLog>& items, int64_t hora) {
  std::vector<size_t> r;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].bloque_hora == hora && !items[i].evento) r.push_back(i);
  return r;
}

std::map<std::string, int64_t> mapa_categoria_por_nombre(const ContextoGeneracion& ctx) {
  std::map<std::string, int64_t> r;
  for (const auto& [id, nombre] : ctx.nombres_categoria) r.insert_or_assign(nombre, id);
  return r;
}

std::map<std::string, int64_t> mapa_relleno_por_clock(const ContextoGeneracion& ctx) {
  std::map<std::string, int64_t> r;
  for (const auto& [id, clock] : ctx.clocks)
    if (clock.relleno_categoria_id) r.insert_or_assign(clock.nombre, *clock.relleno_categoria_id);
  return r;
}

std::vector<std::string> autocorregir_items(const ContextoGeneracion& ctx, std::vector<ItemLog>& items,
                                            const std::vector<ResumenHora>& resumen, int64_t inicio_dia_ms,
                                            const ListaEscuchas& recientes, uint64_t& azar) {
  Correccion c(ctx, items, inicio_dia_ms, recientes, azar);
  c.fase_tiempo(resumen);
  c.fase_reglas();
  return std::move(c.cambios);
}

void registrar_comandos_autocorreccion(TablaComandos& t) {
  t.registrar_texto("autocorregir_log_final", TipoComando::SincronoLargo, {arg::texto("fecha"), arg::entero("offsetMin")},
              autocorregir_log_final);
}

}  // namespace orquil

#include "scheduling/motor_rotacion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/rutinas.hpp"

namespace orquil {

namespace {

constexpr int64_t kMsDia = 86400000;
constexpr int64_t kUltimaHoraMs = 3599999;  // "within the last hour": less than 60 minutes before t
constexpr double kSinEscucha = 1000000.0;

// What the play list says about one song at one instant.
struct Hechos {
  std::optional<int64_t> ultima_cancion, ultima_artista, ultima_album;
  int64_t veces_hoy = 0;
  int64_t artista_en_hora = 0;
};

// Plays in [desde, hasta] of a sorted list.
int64_t contar_entre(const std::vector<int64_t>& v, int64_t desde, int64_t hasta) {
  if (desde > hasta) return 0;
  return std::upper_bound(v.begin(), v.end(), hasta) - std::lower_bound(v.begin(), v.end(), desde);
}

std::optional<int64_t> ultima_hasta(const std::vector<int64_t>* v, int64_t t) {
  if (!v) return std::nullopt;
  auto it = std::upper_bound(v->begin(), v->end(), t);
  if (it == v->begin()) return std::nullopt;
  return *std::prev(it);
}

Hechos reunir_hechos(const Candidato& c, int64_t t, const ListaEscuchas& escuchas, int64_t inicio_dia_ms) {
  Hechos h;
  if (const auto* v = escuchas.de_cancion(c.id)) {
    h.ultima_cancion = ultima_hasta(v, t);
    h.veces_hoy = contar_entre(*v, inicio_dia_ms, t);
  }
  if (artista_conocido(c.clave_artista))
    if (const auto* v = escuchas.de_artista(c.clave_artista)) {
      h.ultima_artista = ultima_hasta(v, t);
      h.artista_en_hora = contar_entre(*v, restar_saturado(t, kUltimaHoraMs), t);
    }
  if (!c.clave_album.empty()) h.ultima_album = ultima_hasta(escuchas.de_album(c.clave_album), t);
  return h;
}

// Compared as views, lengths first: a choice asks this several times of thousands of songs, and
// most are "normal", which no other use matches in length.
bool es_uso(const Candidato& c, std::string_view uso) { return std::string_view(c.uso) == uso; }

double minutos_desde(int64_t t, int64_t ts) { return static_cast<double>(restar_saturado(t, ts)) / 60000.0; }

// Walks the rules in their fixed order, handing each broken one to `romper(peso, texto)`; the text
// comes as a callable, built only by the sinks that want it. One walk serves the full review and
// the choice, which needs the weights alone, so the two can never disagree on a rule.
template <class Romper>
void recorrer_reglas(const Candidato& c, int64_t t, const Hechos& h, const ReglasRotacion& r, double minutos_cancion,
                     const std::optional<double>& minutos_artista, Romper&& romper) {
  if (es_uso(c, "bloqueada")) romper(100, [] { return std::string("está bloqueada (no se pone sola)"); });
  if (c.es_musica) {
    int64_t s = c.separacion_min ? *c.separacion_min : r.separacion_cancion_min;
    if (s > 0 && h.ultima_cancion && minutos_cancion < static_cast<double>(s))
      romper(3, [&] {
        return fmt::format("la misma canción sonó hace {} min (regla: {} min)", minutos_de_regla(minutos_cancion), s);
      });
    if (r.separacion_artista_min > 0 && minutos_artista &&
        *minutos_artista < static_cast<double>(r.separacion_artista_min))
      romper(1, [&] {
        return fmt::format("el mismo artista sonó hace {} min (regla: {} min)", minutos_de_regla(*minutos_artista),
                           r.separacion_artista_min);
      });
    if (r.separacion_album_min > 0 && h.ultima_album) {
      double m = minutos_desde(t, *h.ultima_album);
      if (m < static_cast<double>(r.separacion_album_min))
        romper(0.5, [&] {
          return fmt::format("el mismo álbum sonó hace {} min (regla: {} min)", minutos_de_regla(m),
                             r.separacion_album_min);
        });
    }
    if (r.max_cancion_por_dia > 0 && h.veces_hoy >= r.max_cancion_por_dia)
      romper(2, [&] { return fmt::format("ya sonó {} veces hoy (máximo {})", h.veces_hoy, r.max_cancion_por_dia); });
    if (r.max_artista_por_hora > 0 && h.artista_en_hora >= r.max_artista_por_hora)
      romper(1, [&] {
        return fmt::format("el artista ya sonó {} veces en la última hora (máximo {})", h.artista_en_hora,
                           r.max_artista_por_hora);
      });
  } else if (c.separacion_min && *c.separacion_min > 0 && h.ultima_cancion &&
             minutos_cancion < static_cast<double>(*c.separacion_min)) {
    romper(3, [&] {
      return fmt::format("el mismo audio sonó hace {} min (regla de su categoría: {} min)",
                         minutos_de_regla(minutos_cancion), *c.separacion_min);
    });
  }
}

RevisionCandidato revisar(const Candidato& c, int64_t t, const Hechos& h, const ReglasRotacion& r) {
  RevisionCandidato rev;
  rev.veces_hoy = h.veces_hoy;
  if (h.ultima_cancion) rev.minutos_cancion = minutos_desde(t, *h.ultima_cancion);
  if (h.ultima_artista) rev.minutos_artista = minutos_desde(t, *h.ultima_artista);
  recorrer_reglas(c, t, h, r, rev.minutos_cancion, rev.minutos_artista,
                  [&](double peso, auto&& texto) { rev.incumplidas.push_back({texto(), peso}); });
  return rev;
}

// One step of the random sequence: xorshift (13, 7, 17).
inline uint64_t paso(uint64_t x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

// The random share of a score: 0 to 90 points.
inline double parte_del_sorteo(uint64_t sorteo) { return 90.0 * static_cast<double>(sorteo % 10000) / 10000.0; }

// A song's score before the rule-breaking penalty. `base` is its minutes without sounding, capped;
// `suma_obligatoria` whether the mandatory song's bonus applies. Kept as one sequence of
// operations so that a higher base or the bonus can only give a score at least as high.
double puntuar(const CandidatoCompacto& c, double base, bool suma_obligatoria, uint64_t sorteo,
               const std::optional<double>& duracion_objetivo) {
  double puntos = base;
  if (c.prioridad_alta) puntos += 240;
  if (c.prioridad_baja) puntos -= 240;
  if (suma_obligatoria) puntos += 2000;
  if (c.proporcion > 1) puntos += -120 * (c.proporcion - 1);
  if (c.nivel_bajo) puntos += 60;
  puntos += parte_del_sorteo(sorteo);
  if (duracion_objetivo) {
    double d = c.duracion - *duracion_objetivo;
    puntos -= 2 * std::abs(d);
    if (d > 60) puntos -= 3 * d;
  }
  return puntos;
}

std::string unir(const std::vector<std::string>& partes, std::string_view sep) {
  std::string r;
  for (size_t i = 0; i < partes.size(); ++i) {
    if (i) r += sep;
    r += partes[i];
  }
  return r;
}

std::string razones(const Candidato& c, const RevisionCandidato& rev, const ReglasRotacion& r,
                    std::optional<double> duracion_objetivo) {
  std::vector<std::string> v;
  if (rev.minutos_cancion >= 100000)
    v.emplace_back("no había sonado en las últimas 24 horas");
  else
    v.push_back(fmt::format("llevaba {} sin sonar", texto_minutos(rev.minutos_cancion)));
  if (c.es_musica && artista_conocido(c.clave_artista))
    v.push_back(rev.minutos_artista ? fmt::format("el artista llevaba {} sin sonar", texto_minutos(*rev.minutos_artista))
                                    : std::string("el artista no había sonado en 24 horas"));
  if (c.prioridad == 0) v.emplace_back("tiene prioridad baja, pero no había otra mejor");
  if (c.prioridad == 2) v.emplace_back("tiene prioridad alta");
  if (c.uso == "obligatoria" && rev.veces_hoy < r.obligatorias_por_dia)
    v.push_back(fmt::format("es obligatoria y hoy solo lleva {} de {} veces", rev.veces_hoy, r.obligatorias_por_dia));
  if (c.es_musica) {
    if (c.nivel == 0)
      v.push_back(fmt::format("casi no ha sonado esta semana ({} {})", c.veces_semana,
                              c.veces_semana == 1 ? "vez" : "veces"));
    else if (c.nivel == 2)
      v.push_back(fmt::format("ya sonó bastante esta semana ({} veces), pero fue la mejor opción", c.veces_semana));
  }
  if (duracion_objetivo)
    v.push_back(fmt::format("su duración ({}) llena bien los {} que faltaban", texto_min_seg(c.duracion),
                            texto_min_seg(*duracion_objetivo)));
  return unir(v, ", ");
}

}  // namespace

uint64_t avanzar_azar(uint64_t& azar) { return azar = paso(azar); }

RevisionCandidato revisar_candidato(const Candidato& c, int64_t t, const ListaEscuchas& escuchas,
                                    const ReglasRotacion& reglas, int64_t inicio_dia_ms) {
  return revisar(c, t, reunir_hechos(c, t, escuchas, inicio_dia_ms), reglas);
}

std::optional<EleccionReglas> elegir_candidato(const std::vector<int64_t>& ids, const TablaCandidatos& tabla,
                                               int64_t t, const ListaEscuchas& escuchas,
                                               const ReglasRotacion& reglas, int64_t inicio_dia_ms,
                                               uint64_t& azar, std::optional<double> duracion_objetivo) {
  return elegir_candidato(buscar_candidatos(ids, tabla), t, escuchas, reglas, inicio_dia_ms, azar, duracion_objetivo);
}

std::vector<CandidatoCompacto> compactar(const std::vector<const Candidato*>& candidatos) {
  std::vector<CandidatoCompacto> r;
  r.reserve(candidatos.size());
  for (const Candidato* c : candidatos) r.push_back(c ? compactar(*c) : CandidatoCompacto{});
  return r;
}

CandidatoCompacto compactar(const Candidato& c) {
  CandidatoCompacto k;
  k.c = &c;
  k.duracion = c.duracion;
  k.proporcion = c.proporcion;
  k.uso = es_uso(c, "bloqueada")     ? CandidatoCompacto::kBloqueada
          : es_uso(c, "respaldo")    ? CandidatoCompacto::kRespaldo
          : es_uso(c, "obligatoria") ? CandidatoCompacto::kObligatoria
                                     : CandidatoCompacto::kNormal;
  k.prioridad_alta = c.prioridad == 2;
  k.prioridad_baja = c.prioridad == 0;
  k.nivel_bajo = c.nivel == 0;
  k.tope = puntuar(k, 1440.0, k.uso == CandidatoCompacto::kObligatoria, 0, std::nullopt);
  return k;
}

std::optional<EleccionReglas> elegir_candidato(const std::vector<const Candidato*>& candidatos, int64_t t,
                                               const ListaEscuchas& escuchas, const ReglasRotacion& reglas,
                                               int64_t inicio_dia_ms, uint64_t& azar,
                                               std::optional<double> duracion_objetivo) {
  return elegir_candidato(compactar(candidatos), t, escuchas, reglas, inicio_dia_ms, azar, duracion_objetivo);
}

namespace {

// The draw's share moves in steps of 0.009 points; a bound kept in those steps, rounded up with a
// step to spare, is compared with a draw's share in one integer sum. A backup song's is the
// lowest, what is not a number or is too high the highest, so it is always weighed.
constexpr double kPasoDelSorteo = 0.009;
constexpr int64_t kPasosMaximos = int64_t{1} << 30;

int32_t tope_en_pasos(double tope) {
  if (tope == -std::numeric_limits<double>::infinity()) return std::numeric_limits<int32_t>::min();
  const double pasos = std::ceil(tope / kPasoDelSorteo) + 1;
  if (!(pasos < static_cast<double>(kPasosMaximos))) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::max(pasos, -static_cast<double>(kPasosMaximos)));
}

// The leader's score in the same steps, rounded down with a step to spare: a song whose bound and
// share sum below it falls short of the leader by more than the rounding of a few sums. Never
// above a bound that must be weighed; none passes below when the score is not a number.
int64_t umbral_en_pasos(double puntos) {
  const double pasos = std::floor((puntos - 1e-6) / kPasoDelSorteo) - 1;
  if (!(pasos > -4.0 * static_cast<double>(kPasosMaximos))) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::min(pasos, static_cast<double>(kPasosMaximos)));
}

void poner_cotas(const std::vector<CandidatoCompacto>& entradas, std::vector<int32_t>& topes,
                 std::vector<uint32_t>& posiciones) {
  topes.clear();
  posiciones.clear();
  for (size_t i = 0; i < entradas.size(); ++i) {
    const CandidatoCompacto& k = entradas[i];
    if (!k.c || k.uso == CandidatoCompacto::kBloqueada) continue;
    topes.push_back(k.uso == CandidatoCompacto::kRespaldo ? std::numeric_limits<int32_t>::min()
                                                          : tope_en_pasos(k.tope));
    posiciones.push_back(static_cast<uint32_t>(i));
  }
}

// The random step is linear on the 64 bits: a run of steps is a matrix, kept as each bit's image.
using Matriz = std::array<uint64_t, 64>;

uint64_t aplicar(const Matriz& m, uint64_t x) {
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r ^= m[i] & (0 - ((x >> i) & 1));
  return r;
}

// `veces` steps of the random sequence.
Matriz pasos(uint64_t veces) {
  Matriz potencia, r;
  for (int i = 0; i < 64; ++i) {
    potencia[i] = paso(uint64_t{1} << i);
    r[i] = uint64_t{1} << i;
  }
  for (; veces; veces >>= 1) {
    if (veces & 1)
      for (auto& columna : r) columna = aplicar(potencia, columna);
    Matriz doble;
    for (int i = 0; i < 64; ++i) doble[i] = aplicar(potencia, potencia[i]);
    potencia = doble;
  }
  return r;
}

// From this many draws on, a list is read in four stretches: below it the stretches' first states
// cost more than they save.
constexpr size_t kSorteosEnTramos = 1024;

struct Cotas {
  const std::vector<int32_t>& topes;
  const std::vector<uint32_t>& posiciones;
  size_t tramo = 0;
  const Matriz* salto = nullptr;
};

// One choice among a list's songs: the leader so far, and the exact weighing that may replace it.
// A list is read in one of three ways (made for this choice alone; kept with its bounds, when the
// rules may be relaxed and when they may not), all of them with the same answer and the same random
// state left as the plain reading in order.
class Eleccion {
 public:
  Eleccion(const std::vector<CandidatoCompacto>& candidatos, int64_t t, const ListaEscuchas& escuchas,
           const ReglasRotacion& reglas, int64_t inicio_dia_ms, uint64_t& azar,
           std::optional<double> duracion_objetivo)
      : candidatos_(candidatos),
        t_(t),
        escuchas_(escuchas),
        reglas_(reglas),
        inicio_dia_ms_(inicio_dia_ms),
        azar_(azar),
        azar_inicial_(azar),
        duracion_objetivo_(duracion_objetivo) {}

  // A list made for this choice alone, read in order, each entry's own bound against the leader.
  void leer_lista_propia() {
    for (const CandidatoCompacto& k : candidatos_) {
      if (!k.c || k.uso == CandidatoCompacto::kBloqueada) continue;
      ++posibles_;
      if (!reglas_.relajar_si_falta) {
        pesar(k, std::nullopt);
        continue;
      }
      const uint64_t sorteo = avanzar_azar(azar_);
      if (mejor_ && mejor_clase_ == 0) {
        if (k.uso == CandidatoCompacto::kRespaldo) continue;
        if (k.tope + parte_del_sorteo(sorteo) + 1e-6 < mejor_puntos_) continue;
        if (tope_con_sorteo(k, sorteo) <= mejor_puntos_) continue;
      }
      pesar(k, sorteo);
    }
  }

  // A kept list, with its songs' bounds and positions.
  void leer_con_cotas(const Cotas& cotas) {
    posibles_ = static_cast<int64_t>(cotas.posiciones.size());
    if (reglas_.relajar_si_falta)
      leer_relajando(cotas);
    else
      for (uint32_t p : cotas.posiciones) pesar(candidatos_[p], std::nullopt);
  }

  // The song chosen, with the reasons a person reads; none when no song could be.
  std::optional<EleccionReglas> explicar() const {
    if (!mejor_) return std::nullopt;
    const Candidato& elegido = *mejor_->c;
    RevisionCandidato rev = revisar_candidato(elegido, t_, escuchas_, reglas_, inicio_dia_ms_);
    std::string r = razones(elegido, rev, reglas_, duracion_objetivo_);
    std::string cierre = posibles_ == 1 ? std::string(" Era la única canción posible.")
                                        : fmt::format(" Fue la mejor de {} canciones posibles.", posibles_);
    EleccionReglas e;
    e.cancion_id = elegido.id;
    if (mejor_clase_ == 0) {
      e.motivo = fmt::format("Se escogió porque {}, y cumple todas las reglas.{}", r, cierre);
    } else if (mejor_clase_ == 1) {
      e.motivo = fmt::format(
          "Es de respaldo: ninguna canción normal cumplía todas las reglas en ese momento. Se escogió porque {}.{}", r,
          cierre);
    } else {
      for (const auto& i : rev.incumplidas) e.avisos.push_back(i.texto);
      e.motivo = fmt::format(
          "Ninguna de las {} canciones posibles cumplía todas las reglas. Se escogió esta porque fue la que menos "
          "rompió: {}. Además {}.",
          posibles_, unir(e.avisos, "; "), r);
    }
    return e;
  }

 private:
  // The exact weighing of one song: its rules, its class and its score. `sorteo` is its draw when
  // taken before the rules.
  __attribute__((always_inline)) void pesar(const CandidatoCompacto& k, std::optional<uint64_t> sorteo) {
    const Candidato& c = *k.c;
    const Hechos h = reunir_hechos(c, t_, escuchas_, inicio_dia_ms_);
    double minutos_cancion = kSinEscucha;
    std::optional<double> minutos_artista;
    if (h.ultima_cancion) minutos_cancion = minutos_desde(t_, *h.ultima_cancion);
    if (h.ultima_artista) minutos_artista = minutos_desde(t_, *h.ultima_artista);
    double peso = 0;
    recorrer_reglas(c, t_, h, reglas_, minutos_cancion, minutos_artista, [&](double w, auto&&) { peso += w; });
    int clase;
    if (peso == 0)
      clase = k.uso == CandidatoCompacto::kRespaldo ? 1 : 0;
    else if (reglas_.relajar_si_falta)
      clase = 2;
    else return;
    if (!sorteo) sorteo = avanzar_azar(azar_);
    double puntos = puntuar(k, std::min(minutos_cancion, 1440.0),
                            k.uso == CandidatoCompacto::kObligatoria && h.veces_hoy < reglas_.obligatorias_por_dia,
                            *sorteo, duracion_objetivo_);
    if (clase == 2) puntos += -10000 * peso;
    // Equal scores go to the first in the list, which a list read in order meets first.
    if (!mejor_ || clase < mejor_clase_ ||
        (clase == mejor_clase_ && (puntos > mejor_puntos_ || (puntos == mejor_puntos_ && &k < mejor_)))) {
      mejor_ = &k;
      mejor_clase_ = clase;
      mejor_puntos_ = puntos;
    }
  }

  // The most a song can score with this draw, whatever its rules say.
  double tope_con_sorteo(const CandidatoCompacto& k, uint64_t sorteo) const {
    return puntuar(k, 1440.0, k.uso == CandidatoCompacto::kObligatoria, sorteo, duracion_objetivo_);
  }

  // When the rules may be relaxed every song that is not blocked draws once, whatever its rules
  // say, so its draw can be taken before them. Then, once a complying song leads, only a complying
  // song with a higher score can pass it, and no score passes the song's bound plus its draw: most
  // songs of a big category fall well short of the leader on those two alone, read from the dense
  // array, and never touch their entry nor their record. The margin is far beyond the rounding of a
  // few sums of thousands, so the answer is the exact test's.
  void leer_relajando(const Cotas& cotas) {
    const size_t n = cotas.posiciones.size();
    size_t j = 0;
    for (; j < n && !(mejor_ && mejor_clase_ == 0); ++j) pesar(candidatos_[cotas.posiciones[j]], avanzar_azar(azar_));
    umbral_ = umbral_en_pasos(mejor_puntos_);
    if (cotas.tramo && j <= cotas.tramo) {
      leer_en_tramos(cotas, j);
    } else {
      for (; j < n; ++j) mirar(cotas, j, avanzar_azar(azar_));
    }
  }

  // Four runs of the sequence side by side, from position `j` of the first stretch on: each step
  // waits on the one before it, and four independent ones keep the processor busy. The winner does
  // not depend on the order the songs are looked at (the first in the list wins a tie), and the
  // state left is the last draw's, so the answer and the random state are those of a list read in
  // order.
  void leer_en_tramos(const Cotas& cotas, size_t j) {
    const size_t n = cotas.posiciones.size();
    const size_t q = cotas.tramo;
    uint64_t x[4], hasta[4], desde[4] = {j, q, 2 * q, 3 * q};
    x[0] = azar_;
    x[1] = aplicar(*cotas.salto, azar_inicial_);
    x[2] = aplicar(*cotas.salto, x[1]);
    x[3] = aplicar(*cotas.salto, x[2]);
    hasta[0] = q;
    hasta[1] = 2 * q;
    hasta[2] = 3 * q;
    hasta[3] = n;
    uint64_t juntos = std::min({hasta[0] - desde[0], q, n - 3 * q});
    for (uint64_t i = 0; i < juntos; ++i) {
      const uint64_t s0 = x[0] = paso(x[0]), s1 = x[1] = paso(x[1]), s2 = x[2] = paso(x[2]), s3 = x[3] = paso(x[3]);
      mirar(cotas, desde[0] + i, s0);
      mirar(cotas, desde[1] + i, s1);
      mirar(cotas, desde[2] + i, s2);
      mirar(cotas, desde[3] + i, s3);
    }
    for (int l = 0; l < 4; ++l)
      for (uint64_t i = desde[l] + juntos; i < hasta[l]; ++i) mirar(cotas, i, x[l] = paso(x[l]));
    azar_ = x[3];
  }

  // The song at position `i` with its draw: passed over when its bound and its draw, in steps, fall
  // short of the leader; else its exact bound, then its weighing.
  __attribute__((always_inline)) void mirar(const Cotas& cotas, size_t i, uint64_t sorteo) {
    if (int64_t{cotas.topes[i]} + static_cast<int64_t>(sorteo % 10000) < umbral_) return;
    const CandidatoCompacto& k = candidatos_[cotas.posiciones[i]];
    if (k.uso == CandidatoCompacto::kRespaldo) return;
    const double tope = tope_con_sorteo(k, sorteo);
    if (tope < mejor_puntos_ || (tope == mejor_puntos_ && &k > mejor_)) return;
    pesar(k, sorteo);
    umbral_ = umbral_en_pasos(mejor_puntos_);
  }

  const std::vector<CandidatoCompacto>& candidatos_;
  const int64_t t_;
  const ListaEscuchas& escuchas_;
  const ReglasRotacion& reglas_;
  const int64_t inicio_dia_ms_;
  uint64_t& azar_;
  const uint64_t azar_inicial_;
  const std::optional<double> duracion_objetivo_;

  const CandidatoCompacto* mejor_ = nullptr;
  int mejor_clase_ = 0;
  double mejor_puntos_ = 0;
  int64_t posibles_ = 0;
  // The leader's score in the steps of the songs' bounds (umbral_en_pasos).
  int64_t umbral_ = 0;
};

}  // namespace

ListaCompacta::ListaCompacta(std::vector<CandidatoCompacto> e) : entradas(std::move(e)) {
  poner_cotas(entradas, topes, posiciones);
  if (posiciones.size() >= kSorteosEnTramos) {
    tramo = posiciones.size() / 4;
    salto = pasos(tramo);
  }
}

std::optional<EleccionReglas> elegir_candidato(const ListaCompacta& candidatos, int64_t t,
                                               const ListaEscuchas& escuchas, const ReglasRotacion& reglas,
                                               int64_t inicio_dia_ms, uint64_t& azar,
                                               std::optional<double> duracion_objetivo) {
  const Cotas cotas{candidatos.topes, candidatos.posiciones, candidatos.tramo, &candidatos.salto};
  Eleccion e(candidatos.entradas, t, escuchas, reglas, inicio_dia_ms, azar, duracion_objetivo);
  e.leer_con_cotas(cotas);
  return e.explicar();
}

std::optional<EleccionReglas> elegir_candidato(const std::vector<CandidatoCompacto>& candidatos, int64_t t,
                                               const ListaEscuchas& escuchas, const ReglasRotacion& reglas,
                                               int64_t inicio_dia_ms, uint64_t& azar,
                                               std::optional<double> duracion_objetivo) {
  Eleccion e(candidatos, t, escuchas, reglas, inicio_dia_ms, azar, duracion_objetivo);
  e.leer_lista_propia();
  return e.explicar();
}

std::string texto_minutos(double minutos) {
  int64_t m;
  if (std::isnan(minutos) || minutos <= 0)
    m = 0;
  else if (minutos >= 9223372036854775807.0)
    m = std::numeric_limits<int64_t>::max();
  else
    m = static_cast<int64_t>(std::round(minutos));
  if (m < 60) return fmt::format("{} min", m);
  int64_t h = m / 60, r = m % 60;
  return r == 0 ? fmt::format("{} h", h) : fmt::format("{} h {} min", h, r);
}

int64_t minutos_de_regla(double minutos) {
  if (std::isnan(minutos) || minutos <= 0) return 0;
  return a_entero_saturado(std::nearbyint(minutos));
}

int64_t inicio_dia_local(int64_t t, int64_t offset_min) {
  int64_t o = multiplicar_saturado(offset_min, 60000);
  int64_t dia = div_piso(sumar_saturado(t, o), kMsDia);
  return restar_saturado(multiplicar_saturado(dia, kMsDia), o);
}

}  // namespace orquil

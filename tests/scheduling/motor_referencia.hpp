/*
 * Measures one candidate against a list of plays and, on top of that, picks the best candidate
 * from a list of ids. revisar turns the plays into minutes, counts and a list of broken rules with
 * weights; elegir calls it for each id found and not blocked, turns the weights into a class and a
 * score, and keeps the leader. The wording of the choice is built from the winner's own check once
 * the loop has ended. The only state carried from one call to the next is azar, which the caller
 * owns, so the number and order of draws are part of the result.
 */
#pragma once
// The rotation engine as plainly written as possible: every check scans the whole play list. The
// indexed engine must agree with it on every check, choice, text and random draw.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/rutinas.hpp"
#include "scheduling/motor_rotacion.hpp"

namespace orquil::prueba::referencia {

// One pass gathers the latest play of the song, artist and album plus two counts, then the rules
// are tested in a fixed order. Plays later than t are ignored, and taking the maximum means the
// list need not be sorted.
inline RevisionCandidato revisar(const Candidato& c, int64_t t, const std::vector<Escucha>& escuchas,
                                 const ReglasRotacion& r, int64_t inicio_dia) {
  std::optional<int64_t> ult_c, ult_a, ult_al;
  int64_t hoy = 0, en_hora = 0;
  bool conocido = !c.clave_artista.empty() && c.clave_artista != "desconocido";
  for (const Escucha& e : escuchas) {
    if (e.ts_ms > t) continue;
    if (e.cancion_id && *e.cancion_id == c.id) {
      ult_c = std::max(ult_c.value_or(e.ts_ms), e.ts_ms);
      if (e.ts_ms >= inicio_dia) ++hoy;
    }
    if (conocido && e.clave_artista == c.clave_artista) {
      ult_a = std::max(ult_a.value_or(e.ts_ms), e.ts_ms);
      // The window is one millisecond short of an hour: a play 3599999 ms ago counts, one exactly
      // 3600000 ms ago does not.
      if (restar_saturado(t, e.ts_ms) <= 3599999) ++en_hora;
    }
    if (!c.clave_album.empty() && e.clave_album == c.clave_album) ult_al = std::max(ult_al.value_or(e.ts_ms), e.ts_ms);
  }
  // Rules compare fractional minutes and only the text is rounded, so a play 29.6 minutes ago
  // breaks a 30 minute rule although its message says 30.
  auto min = [&](int64_t ts) { return static_cast<double>(restar_saturado(t, ts)) / 60000.0; };
  auto red = [](double m) { return m <= 0 ? int64_t{0} : a_entero_saturado(std::nearbyint(m)); };
  RevisionCandidato rev;
  rev.veces_hoy = hoy;
  if (ult_c) rev.minutos_cancion = min(*ult_c);
  if (ult_a) rev.minutos_artista = min(*ult_a);
  auto& v = rev.incumplidas;
  // elegir drops blocked candidates before calling here, so this entry is seen only by direct
  // callers.
  if (c.uso == "bloqueada") v.push_back({"está bloqueada (no se pone sola)", 100});
  if (c.es_musica) {
    // The song's own separation replaces the general one even when it is 0, which switches the
    // check off for that song.
    int64_t s = c.separacion_min.value_or(r.separacion_cancion_min);
    if (s > 0 && ult_c && min(*ult_c) < s)
      v.push_back({fmt::format("la misma canción sonó hace {} min (regla: {} min)", red(min(*ult_c)), s), 3});
    if (r.separacion_artista_min > 0 && ult_a && min(*ult_a) < r.separacion_artista_min)
      v.push_back({fmt::format("el mismo artista sonó hace {} min (regla: {} min)", red(min(*ult_a)),
                               r.separacion_artista_min),
                   1});
    if (r.separacion_album_min > 0 && ult_al && min(*ult_al) < r.separacion_album_min)
      v.push_back({fmt::format("el mismo álbum sonó hace {} min (regla: {} min)", red(min(*ult_al)),
                               r.separacion_album_min),
                   0.5});
    // The count holds plays already made, so with a maximum of 3 the rule breaks once 3 are in the
    // list. A maximum of 0 disables it.
    if (r.max_cancion_por_dia > 0 && hoy >= r.max_cancion_por_dia)
      v.push_back({fmt::format("ya sonó {} veces hoy (máximo {})", hoy, r.max_cancion_por_dia), 2});
    if (r.max_artista_por_hora > 0 && en_hora >= r.max_artista_por_hora)
      v.push_back({fmt::format("el artista ya sonó {} veces en la última hora (máximo {})", en_hora,
                               r.max_artista_por_hora),
                   1});
  } else if (c.separacion_min && *c.separacion_min > 0 && ult_c && min(*ult_c) < *c.separacion_min) {
    // Audio that is not music answers only to its own separation; without one, no general rule
    // stands in.
    v.push_back({fmt::format("el mismo audio sonó hace {} min (regla de su categoría: {} min)", red(min(*ult_c)),
                             *c.separacion_min),
                 3});
  }
  return rev;
}

// Returns nullopt when no id is eligible. Ids are taken in the order given, and a repeated id is
// counted and drawn for again.
inline std::optional<EleccionReglas> elegir(const std::vector<int64_t>& ids, const TablaCandidatos& tabla, int64_t t,
                                            const std::vector<Escucha>& escuchas, const ReglasRotacion& r,
                                            int64_t inicio_dia, uint64_t& azar, std::optional<double> objetivo) {
  const Candidato* mejor = nullptr;
  int mejor_clase = 0;
  double mejor_p = 0;
  RevisionCandidato mejor_rev;
  int64_t n = 0;
  for (int64_t id : ids) {
    auto it = tabla.find(id);
    if (it == tabla.end() || it->second.uso == "bloqueada") continue;
    const Candidato& c = it->second;
    // Counted before the rules are applied, so the closing text includes candidates that are then
    // skipped for breaking one.
    ++n;
    RevisionCandidato rev = revisar(c, t, escuchas, r, inicio_dia);
    double w = 0;
    for (auto& i : rev.incumplidas) w += i.peso;
    int clase;
    // Class 0 meets every rule, class 1 does too but is a fallback, class 2 breaks something. A
    // lower class wins whatever the scores.
    if (w == 0)
      clase = c.uso == "respaldo" ? 1 : 0;
    else if (r.relajar_si_falta)
      clase = 2;
    else
      continue;
    double p = std::min(rev.minutos_cancion, 1440.0);
    if (c.prioridad == 2) p += 240;
    if (c.prioridad == 0) p -= 240;
    if (c.uso == "obligatoria" && rev.veces_hoy < r.obligatorias_por_dia) p += 2000;
    if (c.proporcion > 1) p += -120 * (c.proporcion - 1);
    if (c.nivel == 0) p += 60;
    // The draw comes after the skip above, so a candidate rejected without relaxing leaves azar
    // untouched. Moving it would shift every later draw. A state of 0 stays 0.
    uint64_t x = azar;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    azar = x;
    // Adds from 0 to just under 90 points; a remainder of 5000 gives 45.
    p += 90.0 * static_cast<double>(x % 10000) / 10000.0;
    if (objetivo) {
      double d = c.duracion - *objetivo;
      // Running long costs more than falling short: 80 seconds short loses 160 points, 80 seconds
      // over loses 160 plus 240.
      p -= 2 * std::abs(d);
      if (d > 60) p -= 3 * d;
    }
    // The bonuses above total less than 3830, while the smallest weight, 0.5, already costs 5000.
    if (clase == 2) p += -10000 * w;
    // The strict comparison leaves a full tie with the earlier id.
    if (!mejor || clase < mejor_clase || (clase == mejor_clase && p > mejor_p)) {
      mejor = &c;
      mejor_clase = clase;
      mejor_p = p;
      mejor_rev = rev;
    }
  }
  if (!mejor) return std::nullopt;
  const Candidato& c = *mejor;
  const RevisionCandidato& rev = mejor_rev;
  std::vector<std::string> rs;
  rs.push_back(rev.minutos_cancion >= 100000 ? "no había sonado en las últimas 24 horas"
                                             : "llevaba " + texto_minutos(rev.minutos_cancion) + " sin sonar");
  if (c.es_musica && !c.clave_artista.empty() && c.clave_artista != "desconocido")
    rs.push_back(rev.minutos_artista ? "el artista llevaba " + texto_minutos(*rev.minutos_artista) + " sin sonar"
                                     : "el artista no había sonado en 24 horas");
  if (c.prioridad == 0) rs.push_back("tiene prioridad baja, pero no había otra mejor");
  if (c.prioridad == 2) rs.push_back("tiene prioridad alta");
  if (c.uso == "obligatoria" && rev.veces_hoy < r.obligatorias_por_dia)
    rs.push_back(fmt::format("es obligatoria y hoy solo lleva {} de {} veces", rev.veces_hoy, r.obligatorias_por_dia));
  if (c.es_musica && c.nivel == 0)
    rs.push_back(fmt::format("casi no ha sonado esta semana ({} {})", c.veces_semana, c.veces_semana == 1 ? "vez" : "veces"));
  if (c.es_musica && c.nivel == 2)
    rs.push_back(fmt::format("ya sonó bastante esta semana ({} veces), pero fue la mejor opción", c.veces_semana));
  if (objetivo)
    rs.push_back(fmt::format("su duración ({}) llena bien los {} que faltaban", texto_min_seg(c.duracion),
                             texto_min_seg(*objetivo)));
  std::string R = fmt::format("{}", fmt::join(rs, ", "));
  std::string C = n == 1 ? " Era la única canción posible." : fmt::format(" Fue la mejor de {} canciones posibles.", n);
  EleccionReglas e;
  e.cancion_id = c.id;
  if (mejor_clase == 0)
    e.motivo = "Se escogió porque " + R + ", y cumple todas las reglas." + C;
  else if (mejor_clase == 1)
    e.motivo = "Es de respaldo: ninguna canción normal cumplía todas las reglas en ese momento. Se escogió porque " +
               R + "." + C;
  else {
    // Keeps the order in which revisar tested the rules, and the same texts are joined into the
    // reason.
    for (auto& i : rev.incumplidas) e.avisos.push_back(i.texto);
    e.motivo = fmt::format("Ninguna de las {} canciones posibles cumplía todas las reglas", n) +
               fmt::format(". Se escogió esta porque fue la que menos rompió: {}. Además {}.", fmt::join(e.avisos, "; "), R);
  }
  return e;
}

}  // namespace orquil::prueba::referencia

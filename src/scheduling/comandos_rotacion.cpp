/*
 * Prepares the data for the rotation rules and runs them for the page: choosing a song, ordering a
 * set, checking planned steps and reporting exposure. A command first builds a DatosRotacion,
 * freshly loaded or lent by the rotation memory, and then works on that object. Ordering and
 * checking simulate time: they add each planned play to the recent plays in `escuchas`, so later
 * songs are judged against earlier ones. They therefore change the DatosRotacion they receive, and
 * a second run needs one prepared anew.
 */
#include "scheduling/comandos_rotacion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "core/base.hpp"
#include "core/lector_fila.hpp"
#include "core/rutinas.hpp"
#include "scheduling/emisiones_propias.hpp"
#include "scheduling/motor_rotacion.hpp"

namespace orquil {

Resultado<DatosRotacion> preparar_rotacion(Bd& bd, int64_t ahora) {
  DatosRotacion d;
  d.reglas = leer_reglas_rotacion(bd);
  auto tabla = cargar_candidatos(bd, ahora);
  if (!tabla) return fallo(tabla.error());
  // The table goes to the heap under shared ownership, so the plain pointer in `tabla` stays good
  // when `d` is returned or moved, for as long as `dueno` lives.
  auto propia = std::make_shared<const TablaCandidatos>(std::move(tabla).valor());
  d.tabla = propia.get();
  d.dueno = propia;
  d.ahora = ahora;
  auto escuchas = cargar_escuchas_recientes(bd, *d.tabla, ahora, d.reglas);
  if (!escuchas) return fallo(escuchas.error());
  d.escuchas = std::move(escuchas).valor();
  // Setting the lowest bit keeps the random state from being zero: an instant of 1000 gives 1001,
  // and 0 gives 1.
  d.azar = static_cast<uint64_t>(ahora) | 1;
  return d;
}

namespace {

// Shared body of the two overloads that borrow from the memory. A null `ids` asks for the loan
// without naming songs; otherwise the ids are passed on to it.
Resultado<DatosRotacion> prestar_rotacion(MemoriaRotacion& memoria, Bd& bd, int64_t ahora,
                                          const std::vector<int64_t>* ids) {
  DatosRotacion d;
  d.reglas = leer_reglas_rotacion(bd);
  auto prestamo = ids ? memoria.prestar(bd, ahora, d.reglas, *ids) : memoria.prestar(bd, ahora, d.reglas);
  if (!prestamo) return fallo(prestamo.error());
  d.tabla = (*prestamo)->tabla;
  // The table pointer and the plays must be taken before the loan is moved into `dueno`, which
  // leaves `prestamo` holding an empty pointer.
  d.escuchas = std::move((*prestamo)->escuchas);
  d.dueno = std::move(*prestamo);
  d.ahora = ahora;
  d.azar = static_cast<uint64_t>(ahora) | 1;
  return d;
}

}  // namespace

Resultado<DatosRotacion> preparar_rotacion(MemoriaRotacion& memoria, Bd& bd, int64_t ahora) {
  return prestar_rotacion(memoria, bd, ahora, nullptr);
}

Resultado<DatosRotacion> preparar_rotacion(MemoriaRotacion& memoria, Bd& bd, int64_t ahora,
                                           const std::vector<int64_t>& ids) {
  return prestar_rotacion(memoria, bd, ahora, &ids);
}

// Stops at the first bad entry and refuses the whole list, so a check never runs on part of what
// the page sent.
Resultado<std::vector<PasoRevision>> leer_pasos_revision(const json& j) {
  if (!j.is_array()) return fallo(texto_tipo_invalido(j, "a sequence"));
  std::vector<PasoRevision> pasos;
  auto entero = [](const json& v) -> Resultado<int64_t> {
    // Unsigned numbers are tested on their own because those above INT64_MAX would turn negative
    // in the cast: 9223372036854775808 is refused. A number with decimals, even 7.0, fails both
    // tests.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
      return static_cast<int64_t>(v.get<uint64_t>());
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    return fallo(texto_tipo_invalido(v, "i64"));
  };
  for (const json& e : j) {
    const json *id = nullptr, *ts = nullptr;
    if (e.is_object()) {
      auto a = e.find("cancion_id"), b = e.find("ts_ms");
      if (a == e.end()) return fallo("missing field `cancion_id`");
      if (b == e.end()) return fallo("missing field `ts_ms`");
      id = &*a;
      ts = &*b;
    } else if (e.is_array()) {
      // A pair must have exactly two entries, while an object may carry other keys, which are not
      // looked at.
      if (e.size() != 2) return fallo(fmt::format("invalid length {}, expected struct PasoRevision with 2 elements", e.size()));
      id = &e[0];
      ts = &e[1];
    } else {
      return fallo(texto_tipo_invalido(e, "struct PasoRevision"));
    }
    auto a = entero(*id);
    if (!a) return fallo(a.error());
    auto b = entero(*ts);
    if (!b) return fallo(b.error());
    pasos.push_back({*a, *b});
  }
  return pasos;
}

std::vector<int64_t> quitar_excluidos(const std::vector<int64_t>& ids, const std::vector<int64_t>& excluir) {
  // A set, so that a long exclusion list is not searched again for each id. With ids 1, 2, 1, 3
  // and 2 excluded, the result is 1, 1, 3.
  std::unordered_set<int64_t> fuera(excluir.begin(), excluir.end());
  std::vector<int64_t> r;
  for (int64_t id : ids)
    if (!fuera.count(id)) r.push_back(id);
  return r;
}

std::vector<int64_t> filtrar_candidatos_validos(const std::vector<int64_t>& ids, const TablaCandidatos& tabla) {
  std::vector<int64_t> r;
  for (int64_t id : ids)
    if (auto it = tabla.find(id); it != tabla.end() && it->second.uso != "bloqueada") r.push_back(id);
  return r;
}

namespace {

json eleccion_a_json(const EleccionReglas& e) {
  return json{{"cancion_id", e.cancion_id}, {"avisos", e.avisos}, {"motivo", e.motivo}};
}

}  // namespace

// Answers the chosen song with its notices and reason, or JSON null when neither attempt finds
// one.
json elegir_por_reglas(DatosRotacion& d, const std::vector<int64_t>& candidatos, const std::vector<int64_t>& excluir,
                       int64_t offset_min, const std::vector<int64_t>& evitar) {
  const std::vector<int64_t> posibles = quitar_excluidos(candidatos, excluir);
  const int64_t inicio = inicio_dia_local(d.ahora, offset_min);
  std::optional<EleccionReglas> e;
  if (!evitar.empty())
    e = elegir_candidato(quitar_excluidos(posibles, evitar), *d.tabla, d.ahora, d.escuchas, d.reglas, inicio, d.azar,
                         std::nullopt);
  // A song due soon is still better than silence.
  if (!e) e = elegir_candidato(posibles, *d.tabla, d.ahora, d.escuchas, d.reglas, inicio, d.azar, std::nullopt);
  return e ? eleccion_a_json(*e) : json(nullptr);
}

// Builds the order by playing it in advance: it chooses a song for instant `t`, records it as
// heard then, moves `t` on by its length and chooses again among those left.
json ordenar_por_reglas(DatosRotacion& d, const std::vector<int64_t>& candidatos, int64_t offset_min) {
  // Looked up once: the choice runs once per song over all that remain.
  std::vector<const Candidato*> quedan;
  // The filter leaves only ids present in the table, so at() cannot throw. Only adjacent repeats
  // are dropped here.
  for (int64_t id : filtrar_candidatos_validos(candidatos, *d.tabla))
    if (quedan.empty() || quedan.back()->id != id) quedan.push_back(&d.tabla->at(id));
  ReglasRotacion relajadas = d.reglas;
  // Set on a copy, so the rules in `d` keep their own value.
  relajadas.relajar_si_falta = true;
  int64_t inicio = inicio_dia_local(d.ahora, offset_min);
  int64_t t = d.ahora;
  json orden = json::array();
  while (!quedan.empty()) {
    auto e = elegir_candidato(quedan, t, d.escuchas, relajadas, inicio, d.azar, std::nullopt);
    // If no song can be chosen, the order ends here and the remaining songs are missing from the
    // answer.
    if (!e) break;
    const Candidato& c = d.tabla->at(e->cancion_id);
    d.escuchas.agregar(escucha_de(c, t));
    orden.push_back(e->cancion_id);
    // Removes every pointer to the chosen song, so an id that came repeated, as in 5, 7, 5, is
    // still placed once.
    std::erase(quedan, &c);
    // A song of 180.5 s moves the time on by 180500 ms. The minimum of one second makes time
    // advance even for a song stored with no duration.
    t = sumar_saturado(t, a_entero_saturado(std::max(c.duracion, 1.0) * 1000.0));
  }
  return orden;
}

// Checks the planned steps in time order, whatever order the page sent, and answers a row for each
// one that breaks a rule. Sorting indices instead of the steps keeps the original position, which
// is returned as `indice`.
json revisar_con_reglas(DatosRotacion& d, const std::vector<PasoRevision>& pasos, int64_t offset_min) {
  std::vector<size_t> orden(pasos.size());
  for (size_t i = 0; i < orden.size(); ++i) orden[i] = i;
  std::stable_sort(orden.begin(), orden.end(), [&](size_t a, size_t b) { return pasos[a].ts_ms < pasos[b].ts_ms; });
  // A step started early already sounds in the history; the check puts it at its own time, so its
  // play is taken out, lest it count against the step and twice against the steps after it. The
  // plays of steps already past (late or not) stay: they sounded and count as they are.
  std::vector<SalidaPrevista> salidas;
  // The limit for pairing plays is the end of today, pushed later by steps that end after it: one
  // that starts at 23:59 and lasts 180 s moves it to 00:02.
  int64_t fin_dia = sumar_saturado(inicio_dia_local(d.ahora, offset_min), 86400000);
  for (size_t i : orden) {
    auto it = d.tabla->find(pasos[i].cancion_id);
    if (it == d.tabla->end()) continue;
    salidas.push_back({pasos[i].cancion_id, pasos[i].ts_ms});
    fin_dia = std::max(fin_dia,
                       sumar_saturado(pasos[i].ts_ms, a_entero_saturado(std::max(it->second.duracion, 0.0) * 1000.0)));
  }
  const auto propias = emparejar_salidas(salidas, d.escuchas, fin_dia);
  // For example, a step planned for 10:05 whose paired play sounded at 10:03, checked at 10:04:
  // the 10:03 play is removed, and the loop below judges the step at 10:05 and adds it there.
  for (size_t k = 0; k < salidas.size(); ++k)
    if (propias[k] && salidas[k].inicio_ms > d.ahora)
      d.escuchas.quitar(escucha_de(d.tabla->at(salidas[k].cancion_id), *propias[k]));
  std::vector<std::pair<size_t, json>> filas;
  for (size_t i : orden) {
    const PasoRevision& p = pasos[i];
    auto it = d.tabla->find(p.cancion_id);
    // Past steps are neither checked nor added, because what really sounded is already among the
    // plays.
    if (it == d.tabla->end() || p.ts_ms <= d.ahora) continue;
    const Candidato& c = it->second;
    // The day start is computed for the step's own time, so steps after midnight are judged by
    // their own day.
    RevisionCandidato rev = revisar_candidato(c, p.ts_ms, d.escuchas, d.reglas, inicio_dia_local(p.ts_ms, offset_min));
    if (!rev.incumplidas.empty()) {
      json motivos = json::array();
      for (const auto& r : rev.incumplidas) motivos.push_back(r.texto);
      filas.emplace_back(i, json{{"indice", i}, {"cancion_id", c.id}, {"titulo", c.titulo}, {"motivos", motivos}});
    }
    // Added after its own check, or the step would count against itself. It is added even when it
    // breaks a rule, since it is still planned to sound.
    d.escuchas.agregar(escucha_de(c, p.ts_ms));
  }
  // Back to the order in which the page sent the steps.
  std::sort(filas.begin(), filas.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json r = json::array();
  for (auto& [i, f] : filas) r.push_back(std::move(f));
  return r;
}

namespace {

const char* palabra_nivel(int nivel) { return nivel == 2 ? "alta" : nivel == 1 ? "media" : "baja"; }

json fila_exposicion(const Candidato& c, int64_t hoy) {
  // Plays of the week divided by `proporcion`: 12 plays with a value of 4 give 3.0. A value of
  // zero or less gives 0.0 instead of a division by zero.
  double promedio = c.proporcion > 0 ? static_cast<double>(c.veces_semana) / c.proporcion : 0.0;
  return json{{"cancion_id", c.id},
              {"hoy", hoy},
              {"semana", c.veces_semana},
              {"nivel", palabra_nivel(c.nivel)},
              {"veces_promedio", promedio}};
}

}  // namespace

Resultado<json> exposicion_canciones(const TablaCandidatos& tabla, Bd& bd, int64_t ahora, int64_t offset_min) {
  return capturar_bd([&] {
    auto hoy = contar_escuchas_desde(bd, inicio_dia_local(ahora, offset_min));
    json filas = json::array();
    for (const auto& [id, c] : tabla) {
      auto it = hoy.find(id);
      // Songs with no play since the start of the local day are absent from the count and are
      // reported with 0.
      filas.push_back(fila_exposicion(c, it == hoy.end() ? 0 : it->second));
    }
    return filas;
  });
}

Resultado<json> exposicion_canciones(Bd& bd, int64_t ahora, int64_t offset_min) {
  auto tabla = cargar_candidatos(bd, ahora);
  if (!tabla) return fallo(tabla.error());
  return exposicion_canciones(*tabla, bd, ahora, offset_min);
}

namespace {

// A command that looks only at the songs of `ids`.
template <class F>
Resultado<json> con_rotacion(Contexto& ctx, const std::vector<int64_t>& ids, F f) {
  auto bd = abrir_base(ctx);
  if (!bd) return fallo(bd.error());
  auto d = preparar_rotacion(*memoria_rotacion(ctx), *bd, ahora_ms(), ids);
  if (!d) return fallo(d.error());
  // `d` holds the loan until `f` has returned, so the table outlives the work done on it.
  return f(*d);
}

}  // namespace

void registrar_comandos_rotacion(TablaComandos& t) {
  // `elegir_por_reglas` is registered with the running order (log/relleno.hpp): the choice leaves out
  // what today's order is about to play.
  t.registrar("ordenar_por_reglas", TipoComando::AlAire, {arg::enteros("candidatos"), arg::entero("offsetMin")},
              [](const Args& a, Contexto& ctx) {
                const std::vector<int64_t>& ids = a.enteros("candidatos");
                return con_rotacion(
                    ctx, ids, [&](DatosRotacion& d) { return ordenar_por_reglas(d, ids, a.entero("offsetMin")); });
              });
  // Checks of a day or a queue, and the exposure report, read for long on a large library: planning work.
  t.registrar("revisar_con_reglas", TipoComando::SincronoLargo,
              {arg::registro<std::vector<PasoRevision>>("pasos", leer_pasos_revision), arg::entero("offsetMin")},
              [](const Args& a, Contexto& ctx) {
                const auto& pasos = a.get<std::vector<PasoRevision>>("pasos");
                std::vector<int64_t> ids;
                // The songs of the steps decide what is borrowed; a step whose song is not in the
                // table is passed over by the check.
                for (const PasoRevision& p : pasos) ids.push_back(p.cancion_id);
                return con_rotacion(
                    ctx, ids, [&](DatosRotacion& d) { return revisar_con_reglas(d, pasos, a.entero("offsetMin")); });
              });
  t.registrar("obtener_exposicion", TipoComando::SincronoLargo, {arg::entero("offsetMin")},
              [](const Args& a, Contexto& ctx) -> Resultado<json> {
                auto bd = abrir_base(ctx);
                if (!bd) return fallo(bd.error());
                // Read once, so the table and the count of today's plays refer to the same
                // instant.
                const int64_t ahora = ahora_ms();
                auto d = preparar_rotacion(*memoria_rotacion(ctx), *bd, ahora);
                if (!d) return fallo(d.error());
                return exposicion_canciones(*d->tabla, *bd, ahora, a.entero("offsetMin"));
              });
}

}  // namespace orquil
